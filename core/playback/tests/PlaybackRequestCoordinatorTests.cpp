#include <runtime/async/Async.h>
#include <runtime/async/Cancellation.h>
#include <core/catalog/LibraryError.h>
#include <core/service/LibraryService.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <testsupport/FakeCatalogProvider.h>
#include <testsupport/TestSupport.h>

#include <testsupport/PlaybackFixtures.h>

#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <vector>

using namespace ferrotune;
using ferrotune::testing::makeSong;
using ferrotune::testing::songIdentity;
using ferrotune::testing::waitUntil;

namespace {

// A resolver whose every call waits until the test answers it. A call that
// honours its stop token ends with the cancellation error as soon as its
// request is abandoned; one that does not keeps waiting for the test, as a
// resolver that cannot be interrupted would.
class FakeResolver {
public:
    struct Call {
        Song song;
        std::stop_token stop;
        // Answered: either media or error is set.
        bool answered = false;
        std::optional<ResolvedMedia> media;
        std::exception_ptr error;
        std::shared_ptr<ResumeOnce> resume;
        // The resolver returned or threw.
        bool ended = false;

        void answer(std::optional<ResolvedMedia> value, std::exception_ptr failure)
        {
            if (answered) {
                return;
            }
            answered = true;
            media = std::move(value);
            error = std::move(failure);
            if (resume) {
                resume->fire();
            }
        }
    };

    bool honoursStop = true;

    PlaybackRequestCoordinator::Resolver resolver()
    {
        return [this](Song song, std::stop_token stop) { return wait(this, std::move(song), std::move(stop)); };
    }

    std::size_t count() const { return calls_.size(); }
    Call& call(std::size_t index) { return *calls_.at(index); }

    void succeed(std::size_t index, ResolvedMedia media) { call(index).answer(std::move(media), nullptr); }
    template <typename Error>
    void fail(std::size_t index, Error error)
    {
        call(index).answer(std::nullopt, std::make_exception_ptr(std::move(error)));
    }

private:
    struct Awaiter {
        std::shared_ptr<Call> call;
        bool await_ready() const noexcept { return call->answered; }
        void await_suspend(std::coroutine_handle<> handle) { call->resume = std::make_shared<ResumeOnce>(handle); }
        ResolvedMedia await_resume() const
        {
            call->ended = true;
            if (call->error) {
                std::rethrow_exception(call->error);
            }
            return *call->media;
        }
    };

    static QCoro::Task<ResolvedMedia> wait(FakeResolver* self, Song song, std::stop_token stop)
    {
        auto call = std::make_shared<Call>();
        call->song = std::move(song);
        call->stop = stop;
        self->calls_.push_back(call);
        std::optional<std::stop_callback<std::function<void()>>> onStop;
        if (self->honoursStop) {
            onStop.emplace(stop, std::function<void()>([call] {
                               call->answer(std::nullopt, std::make_exception_ptr(CancellationError{}));
                           }));
        }
        // A named awaiter: GCC 12 destroys a braced temporary awaited in a
        // coroutine twice.
        Awaiter awaiter{call};
        ResolvedMedia media = co_await awaiter;
        co_return ResolvedMedia(media);
    }

    std::vector<std::shared_ptr<Call>> calls_;
};

ResolvedMedia mediaFor(const QString& item)
{
    return ResolvedMedia{QUrl(QStringLiteral("https://media.example.test/") + item + QStringLiteral(".mp3")),
                         std::nullopt};
}

std::vector<Song> songsOf(std::initializer_list<QString> items)
{
    std::vector<Song> songs;
    for (const auto& item : items) {
        songs.push_back(makeSong(item));
    }
    return songs;
}

// A coordinator over the fake resolver that writes down every callback.
struct CoordinatorTest : ::testing::Test {
    FakeResolver fake;
    std::unique_ptr<PlaybackRequestCoordinator> coordinator =
        std::make_unique<PlaybackRequestCoordinator>(fake.resolver());
    std::vector<QString> events;
    const std::vector<Song> songs = songsOf({"a", "b", "c"});

    CoordinatorTest()
    {
        coordinator->setOnChange([this] { events.push_back(QStringLiteral("change")); });
    }

    PlaybackRequestCoordinator::ReadyHandler recordReady()
    {
        return [this](const std::vector<Song>& list, std::int64_t index, const ResolvedMedia& media) {
            EXPECT_EQ(list, songs);
            EXPECT_EQ(media, mediaFor(list.at(static_cast<std::size_t>(index)).identity.itemID()));
            events.push_back(QStringLiteral("ready ") + list.at(static_cast<std::size_t>(index)).identity.itemID());
        };
    }

    // Told of a failure only once it is the coordinator's description.
    PlaybackRequestCoordinator::FailureHandler recordFailed()
    {
        return [this] {
            EXPECT_TRUE(coordinator->failure().has_value());
            events.push_back(QStringLiteral("failed"));
        };
    }

    void request(std::int64_t index) { coordinator->request(songs, index, recordReady(), recordFailed()); }

    // Waits until the resolver has been called count times.
    void awaitCalls(std::size_t count)
    {
        ASSERT_TRUE(waitUntil([&] { return fake.count() >= count; }));
        ASSERT_EQ(fake.count(), count);
    }

    void awaitEvents(std::size_t count)
    {
        ASSERT_TRUE(waitUntil([&] { return events.size() >= count; }));
    }

    void expectFacts(bool pending, std::optional<QString> identity, std::optional<QString> failure)
    {
        EXPECT_EQ(coordinator->isPending(), pending);
        EXPECT_EQ(coordinator->requestedIdentity(),
                  identity ? std::optional(songIdentity(*identity)) : std::optional<MediaIdentity>());
        EXPECT_EQ(coordinator->failure(), failure);
    }
};

using Events = std::vector<QString>;

} // namespace

TEST_F(CoordinatorTest, IndexOutsideTheListChangesNothing)
{
    for (std::int64_t index : {std::int64_t(-1), std::int64_t(3)}) {
        request(index);
    }
    EXPECT_TRUE(events.empty());
    expectFacts(false, std::nullopt, std::nullopt);

    // Nor does it disturb a request in flight.
    request(1);
    awaitCalls(1);
    request(-1);
    request(3);
    EXPECT_FALSE(fake.call(0).stop.stop_requested());
    fake.succeed(0, mediaFor("b"));
    awaitEvents(3);
    EXPECT_EQ(events, (Events{"change", "ready b", "change"}));
}

TEST_F(CoordinatorTest, SuccessHandsOverTheMediaAndKeepsTheIdentity)
{
    request(2);
    EXPECT_EQ(events, (Events{"change"}));
    expectFacts(true, "c", std::nullopt);
    // The resolution starts only after request() returned.
    EXPECT_EQ(fake.count(), 0u);

    awaitCalls(1);
    EXPECT_EQ(fake.call(0).song, songs[2]);
    fake.succeed(0, mediaFor("c"));
    awaitEvents(3);
    EXPECT_EQ(events, (Events{"change", "ready c", "change"}));
    expectFacts(false, "c", std::nullopt);

    // The kept identity makes a later cancel visible; a second cancel is not.
    coordinator->cancel();
    coordinator->cancel();
    EXPECT_EQ(events, (Events{"change", "ready c", "change", "change"}));
    expectFacts(false, std::nullopt, std::nullopt);
}

TEST_F(CoordinatorTest, CancelWhenIdleCallsNothing)
{
    coordinator->cancel();
    EXPECT_TRUE(events.empty());
}

TEST_F(CoordinatorTest, NewerRequestDropsTheStaleResult)
{
    fake.honoursStop = false;
    request(0);
    awaitCalls(1);
    request(1);
    // Once for the cancel of the pending first request, once for the second.
    EXPECT_EQ(events, (Events{"change", "change", "change"}));
    expectFacts(true, "b", std::nullopt);
    EXPECT_TRUE(fake.call(0).stop.stop_requested());
    awaitCalls(2);

    // The first resolver still answers; its media is dropped. Its resumption
    // is posted before the second's, so it has run when the second reports.
    fake.succeed(0, mediaFor("a"));
    fake.succeed(1, mediaFor("b"));
    awaitEvents(5);
    ASSERT_TRUE(waitUntil([&] { return fake.call(0).ended; }));
    EXPECT_EQ(events, (Events{"change", "change", "change", "ready b", "change"}));
    expectFacts(false, "b", std::nullopt);
}

TEST_F(CoordinatorTest, StaleFailureIsDroppedToo)
{
    fake.honoursStop = false;
    request(0);
    awaitCalls(1);
    coordinator->cancel();
    fake.fail(0, LibraryError::unsupportedMedia());
    ASSERT_TRUE(waitUntil([&] { return fake.call(0).ended; }));
    ferrotune::testing::drainEvents();
    EXPECT_EQ(events, (Events{"change", "change"}));
    expectFacts(false, std::nullopt, std::nullopt);
}

TEST_F(CoordinatorTest, FailureBecomesTheDescriptionUntilTheNextRequest)
{
    request(1);
    awaitCalls(1);
    fake.fail(0, LibraryError::unsupportedMedia());
    awaitEvents(3);
    EXPECT_EQ(events, (Events{"change", "change", "failed"}));
    expectFacts(false, "b", LibraryError::unsupportedMedia().description());

    request(0);
    expectFacts(true, "a", std::nullopt);
    EXPECT_EQ(events, (Events{"change", "change", "failed", "change", "change"}));
}

TEST_F(CoordinatorTest, CancellationRaisedByTheResolverIsARetryableFailure)
{
    // The resolver gives up on its own (its library moved on), not because
    // this request was abandoned: the song must not look resolved.
    request(0);
    awaitCalls(1);
    fake.fail(0, CancellationError{});
    awaitEvents(3);
    EXPECT_EQ(events, (Events{"change", "change", "failed"}));
    expectFacts(false, "a", PlaybackRequestCoordinator::interruptedFailure());
}

TEST_F(CoordinatorTest, AChangeThatMovesOnFromAFailureSuppressesItsFailureHandler)
{
    request(0);
    awaitCalls(1);
    // The failure's change asks for another song at once.
    coordinator->setOnChange([this] {
        events.push_back(QStringLiteral("change"));
        if (coordinator->failure()) {
            coordinator->request(songs, 1, recordReady(), recordFailed());
        }
    });
    fake.fail(0, LibraryError::unsupportedMedia());
    awaitCalls(2);
    ferrotune::testing::drainEvents();
    // Pending a; a's failure; the new request's cancel of a and its pending b.
    EXPECT_EQ(events, (Events{"change", "change", "change", "change"}));
    expectFacts(true, "b", std::nullopt);
}

TEST(PlaybackRequestCoordinator, SongStaysRetryableWhenTheLibraryMovesOnMidResolution)
{
    using ferrotune::testing::FakeCatalogProvider;
    // The provider of the fixtures' namespace.
    const QString site = QStringLiteral("qq");
    auto provider = std::make_shared<FakeCatalogProvider>(FakeCatalogProvider::descriptorFor(site));
    provider->setResolve(ResolvedMedia{QUrl(QStringLiteral("https://media.example.test/a.mp3")), std::nullopt});
    provider->hold(FakeCatalogProvider::Operation::resolve);
    LibraryService library(provider);

    PlaybackRequestCoordinator coordinator([&library](Song song, std::stop_token stop) {
        return library.resolveMedia(std::move(song), std::move(stop));
    });
    int changes = 0;
    bool ready = false;
    coordinator.setOnChange([&] { ++changes; });
    const std::vector<Song> songs = songsOf({"a"});
    coordinator.request(songs, 0, [&](const std::vector<Song>&, std::int64_t, const ResolvedMedia&) { ready = true; });
    ASSERT_TRUE(waitUntil([&] { return provider->waiting(FakeCatalogProvider::Operation::resolve) == 1; }));

    // The same provider activated again: the library drops every answer
    // asked for before, and the resolution ends with the cancellation error.
    library.activate(provider);
    provider->release(FakeCatalogProvider::Operation::resolve);
    ASSERT_TRUE(waitUntil([&] { return changes == 2; }));
    EXPECT_FALSE(ready);
    EXPECT_FALSE(coordinator.isPending());
    EXPECT_EQ(coordinator.requestedIdentity(), songs[0].identity);
    EXPECT_EQ(coordinator.failure(), PlaybackRequestCoordinator::interruptedFailure());
}

TEST_F(CoordinatorTest, CancelEndsTheResolutionWithoutAFailure)
{
    request(0);
    awaitCalls(1);
    coordinator->cancel();
    EXPECT_TRUE(fake.call(0).stop.stop_requested());
    ASSERT_TRUE(waitUntil([&] { return fake.call(0).ended; }));
    ferrotune::testing::drainEvents();
    EXPECT_EQ(events, (Events{"change", "change"}));
    expectFacts(false, std::nullopt, std::nullopt);
}

TEST_F(CoordinatorTest, OnReadyThatMovesOnSuppressesTheTrailingChange)
{
    struct Case {
        const char* name;
        bool requestsAgain;
    };
    for (const Case c : {Case{"request", true}, Case{"cancel", false}}) {
        SCOPED_TRACE(c.name);
        FakeResolver resolver;
        PlaybackRequestCoordinator local(resolver.resolver());
        int changes = 0;
        local.setOnChange([&] { ++changes; });
        local.request(songs, 0, [&, c](const std::vector<Song>&, std::int64_t, const ResolvedMedia&) {
            if (c.requestsAgain) {
                local.request(songs, 1, {});
            } else {
                local.cancel();
            }
        });
        ASSERT_TRUE(waitUntil([&] { return resolver.count() == 1; }));
        resolver.succeed(0, mediaFor("a"));
        ASSERT_TRUE(waitUntil([&] { return resolver.call(0).ended; }));
        ferrotune::testing::drainEvents();
        // Pending a, then the cancel of the shown identity a; a new request
        // adds its pending b. Never a trailing change for a.
        if (c.requestsAgain) {
            EXPECT_EQ(changes, 3);
            EXPECT_TRUE(local.isPending());
            EXPECT_EQ(local.requestedIdentity(), songIdentity("b"));
        } else {
            EXPECT_EQ(changes, 2);
            EXPECT_FALSE(local.isPending());
            EXPECT_FALSE(local.requestedIdentity());
        }
    }
}

TEST_F(CoordinatorTest, DestroyingTheCoordinatorCancelsQuietly)
{
    request(0);
    awaitCalls(1);
    const std::size_t before = events.size();
    coordinator.reset();
    EXPECT_TRUE(fake.call(0).stop.stop_requested());
    ASSERT_TRUE(waitUntil([&] { return fake.call(0).ended; }));
    ferrotune::testing::drainEvents();
    EXPECT_EQ(events.size(), before);
}

TEST_F(CoordinatorTest, CoordinatorMayBeDestroyedFromOnReady)
{
    coordinator->request(songs, 0, [this](const std::vector<Song>&, std::int64_t, const ResolvedMedia&) {
        events.push_back(QStringLiteral("ready"));
        coordinator.reset();
    });
    awaitCalls(1);
    fake.succeed(0, mediaFor("a"));
    ASSERT_TRUE(waitUntil([&] { return fake.call(0).ended; }));
    ferrotune::testing::drainEvents();
    EXPECT_EQ(events, (Events{"change", "ready"}));
}
