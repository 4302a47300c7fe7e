// The one-song preloader and its prepared audio: resolutions shared with the
// request path, the hand-over rules, the entry's lifetime on virtual time and
// the preparation of a muted player over the loopback server.

#include "EngineFixture.h"

#include <runtime/async/Cancellation.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/MediaEvents.h>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <deque>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace std::chrono_literals;

namespace {

const QString preloadedProvider = QStringLiteral("provider");

// Answers resolutions with the media the test set for a song, at once or
// when released.
struct ScriptedResolver {
    // A song without an entry makes the resolver throw, which is how a test brings about a failed
    // resolution.
    std::map<QString, ResolvedMedia> media;
    // Counted on entry, before any hold, so resolutions that are later cancelled or fail are
    // included.
    int calls = 0;
    bool hold = false;
    std::shared_ptr<bool> released = std::make_shared<bool>(false);

    PlaybackPreloader::Resolver resolver()
    {
        return [this](Song song, std::stop_token stop) { return resolve(this, std::move(song), std::move(stop)); };
    }

    // Static, with its arguments taken by value: they are copied into the coroutine's frame, where
    // a coroutine lambda's captures would be lost with the closure.
    static QCoro::Task<ResolvedMedia> resolve(ScriptedResolver* self, Song song, std::stop_token stop)
    {
        ++self->calls;
        if (self->hold) {
            // The loop polls its own reference to the flag; self is not used again until the
            // cancellation check after the loop has passed.
            auto released = self->released;
            while (!*released) {
                co_await sleepFor(0.01, stop);
            }
        }
        throwIfCancelled(stop);
        // Looked up only after the hold, so the answer is what the map contains at the release,
        // not at the call.
        auto found = self->media.find(song.id());
        if (found == self->media.end()) {
            throw std::runtime_error("no media");
        }
        co_return ResolvedMedia(found->second);
    }
};

struct PreloaderTest : ::testing::Test {
    EngineFixture fixture;
    ScriptedResolver script;
    Song song = toneSong(QStringLiteral("a"), 10);
    Song other = toneSong(QStringLiteral("b"), 10);
    ResolvedMedia media;
    // Declared last and so destroyed first: its resolver points to script, and it was given the
    // fixture's clock and scheduler.
    std::unique_ptr<PlaybackPreloader> preloader;

    void SetUp() override
    {
        media = ResolvedMedia{fixture.serveTone(QStringLiteral("/a.mp3"), 10), std::nullopt};
        ASSERT_TRUE(media.url.isValid());
        script.media[song.id()] = media;
        script.media[other.id()] = ResolvedMedia{fixture.serveTone(QStringLiteral("/b.mp3"), 10), std::nullopt};
        preloader = std::make_unique<PlaybackPreloader>(script.resolver(), nullOutputPlayers(), fixture.clock,
                                                        fixture.scheduler);
    }

    ResolvedMedia resolve(const Song& which, const QString& providerID = preloadedProvider)
    {
        // The empty stop token can never be stopped, so a resolution run here is not cancelled by
        // its caller.
        return runTask(preloader->resolve(which, providerID, {}));
    }
};

} // namespace

TEST_F(PreloaderTest, APreparedSongIsResolvedOnceAndHandedOverOnce)
{
    preloader->prepare(song, preloadedProvider);
    // Joins the resolution that prepare started instead of making its own, which is why one call
    // is counted.
    EXPECT_EQ(resolve(song), media);
    EXPECT_EQ(script.calls, 1);
    ASSERT_TRUE(preloader->preparedAudioForTest());
    ASSERT_TRUE(fixture.runUntil([&] { return preloader->preparedAudioForTest()->didPreroll(); }));

    auto prepared = preloader->take(song, preloadedProvider, media);
    ASSERT_TRUE(prepared);
    EXPECT_FALSE(preloader->hasEntryForTest());
    // The first take emptied the preloader, so the same song, provider and media are refused the
    // second time.
    EXPECT_FALSE(preloader->take(song, preloadedProvider, media));
    auto player = prepared->takePlayer();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->volume(), 0.0f);
    EXPECT_TRUE(player->isMuted());
    // While preparing, the item buffers two seconds ahead; the hand-over sets this back to 0.
    EXPECT_EQ(player->currentItem()->preferredForwardBufferDuration(), 0.0);
    EXPECT_FALSE(prepared->takePlayer());
}

TEST_F(PreloaderTest, AHandOverForAnotherSongProviderOrMediaIsRefusedAndEmptiesThePreloader)
{
    struct Case {
        const char* name;
        Song song;
        QString providerID;
        ResolvedMedia media;
    };
    // Ten minutes ahead, so the media of the last case has not expired: it is refused only because
    // the entry's media has no expiry.
    const QDateTime later = fixture.clock.now().addSecs(600);
    for (const auto& c :
         {Case{"another song", other, preloadedProvider, media},
          Case{"another provider", song, QStringLiteral("other"), media},
          Case{"another address", song, preloadedProvider, ResolvedMedia{QUrl("http://127.0.0.1/x.mp3"), {}}},
          Case{"another expiry", song, preloadedProvider, ResolvedMedia{media.url, later}}}) {
        SCOPED_TRACE(c.name);
        preloader->prepare(song, preloadedProvider);
        // Lets the resolution finish first, so the refusal comes from the mismatch and not from an
        // entry that has no media yet.
        resolve(song);
        EXPECT_FALSE(preloader->take(c.song, c.providerID, c.media));
        EXPECT_FALSE(preloader->hasEntryForTest());
    }
}

TEST_F(PreloaderTest, AnotherPreparationOrACancelEndsTheRunningOneButNotTheRequestWaitingOnIt)
{
    // The request path waits on the preparation; the look-ahead then moves on
    // (another song, another provider, or no plan at all). The request still
    // gets its song's media, resolved directly, and the new entry stays.
    struct Case {
        const char* name;
        std::function<void()> moveOn;
        // The provider under which the song must still have an entry afterwards; empty where
        // moving on leaves the song without one.
        std::optional<QString> entryFor;
    };
    for (const Case& c :
         {Case{"another provider", [&] { preloader->prepare(song, QStringLiteral("other")); }, QStringLiteral("other")},
          Case{"another song", [&] { preloader->prepare(other, preloadedProvider); }, std::nullopt},
          Case{"cancelled", [&] { preloader->cancel(); }, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        // Removes the entry left by the previous case; a matching one would be reused, and no held
        // resolution would start.
        preloader->cancel();
        script.calls = 0;
        script.hold = true;
        *script.released = false;
        preloader->prepare(song, preloadedProvider);
        auto waiting = StartedTask<ResolvedMedia>(preloader->resolve(song, preloadedProvider, {}));
        drainEvents(20ms);
        // The resolver is still held here, so the preparation is ended while the request is
        // waiting on it.
        c.moveOn();
        *script.released = true;
        ASSERT_TRUE(waiting.wait());
        ASSERT_FALSE(waiting.error()) << "the request fails with the preparation it waited on";
        EXPECT_EQ(waiting.value(), media);
        // The media resolved directly for the request is not stored as an entry under the old
        // provider.
        EXPECT_FALSE(preloader->matches(song, preloadedProvider));
        if (c.entryFor) {
            EXPECT_TRUE(preloader->matches(song, *c.entryFor)) << "the new entry is left alone";
        }
    }
    // A request cancelled by its own caller still ends with the cancellation.
    preloader->cancel();
    script.hold = true;
    *script.released = false;
    preloader->prepare(song, preloadedProvider);
    std::stop_source caller;
    auto cancelled = StartedTask<ResolvedMedia>(preloader->resolve(song, preloadedProvider, caller.get_token()));
    // The caller stops before the preparation is replaced, so both have ended by the time the
    // request goes on. Its own cancellation must win over the direct resolution used in the cases
    // above.
    caller.request_stop();
    preloader->prepare(other, preloadedProvider);
    *script.released = true;
    ASSERT_TRUE(cancelled.wait());
    EXPECT_TRUE(isCancellation(cancelled.error()));
}

TEST_F(PreloaderTest, AnEntryLivesFortyFiveSecondsFromItsLastUseWhileItsPlayerIsReady)
{
    preloader->prepare(song, preloadedProvider);
    resolve(song);
    ASSERT_TRUE(fixture.runUntil([&] { return preloader->preparedAudioForTest()->isPlayerReady(); }));
    // Counted from here, the refresh at 30 s moves the expiry to 75 s. At 50 s the first 45
    // seconds are over and the entry remains; at 76 s it is gone.
    fixture.scheduler.advance(30);
    preloader->prepare(song, preloadedProvider); // refreshes the entry
    EXPECT_EQ(script.calls, 1);
    fixture.scheduler.advance(20); // the first timer re-arms itself
    EXPECT_TRUE(preloader->hasEntryForTest());
    EXPECT_TRUE(preloader->matches(song, preloadedProvider));
    fixture.scheduler.advance(26);
    EXPECT_FALSE(preloader->hasEntryForTest());
}

TEST_F(PreloaderTest, AnEntryStillResolvingIsNotRefreshedAndExpiresAfterFortyFiveSeconds)
{
    script.hold = true;
    preloader->prepare(song, preloadedProvider);
    fixture.scheduler.advance(30);
    // Had this refreshed the entry, it would live until 75 s. The checks at 44.9 and 45.1 s show
    // that the lifetime still runs from the first call.
    preloader->prepare(song, preloadedProvider);
    EXPECT_EQ(script.calls, 1);
    fixture.scheduler.advance(14.9);
    EXPECT_TRUE(preloader->hasEntryForTest());
    fixture.scheduler.advance(0.2);
    EXPECT_FALSE(preloader->hasEntryForTest());
    // Resolving now goes straight to the resolver.
    *script.released = true;
    EXPECT_EQ(resolve(song), media);
    EXPECT_EQ(script.calls, 2);
}

TEST_F(PreloaderTest, ExpiredMediaIsNeverReturnedFromTheEntry)
{
    // An expiry equal to the current time already counts as expired, so no player is prepared for
    // this media.
    script.media[song.id()].expiresAt = fixture.clock.now();
    preloader->prepare(song, preloadedProvider);
    drainEvents(50ms);
    EXPECT_FALSE(preloader->preparedAudioForTest());
    script.media[song.id()].expiresAt = fixture.clock.now().addSecs(60);
    // The entry still has the expired media, so this goes past it to the resolver, which makes the
    // second call.
    EXPECT_EQ(resolve(song).expiresAt, fixture.clock.now().addSecs(60));
    EXPECT_EQ(script.calls, 2);
    EXPECT_FALSE(preloader->take(song, preloadedProvider, script.media[song.id()]));
}

TEST_F(PreloaderTest, AFailedResolutionFallsBackToADirectOneOnResolve)
{
    script.media.erase(song.id());
    preloader->prepare(song, preloadedProvider);
    drainEvents(50ms);
    preloader->prepare(song, preloadedProvider); // a failed entry still matches: no retry
    EXPECT_EQ(script.calls, 1);
    script.media[song.id()] = media;
    EXPECT_EQ(resolve(song), media);
    EXPECT_EQ(script.calls, 2);
    // Falling back to the direct resolution also drops the failed entry, so a later prepare can
    // start afresh.
    EXPECT_FALSE(preloader->hasEntryForTest());
}

TEST_F(PreloaderTest, ThePreparationTimeOutStopsWatchingButKeepsThePlayer)
{
    // The server keeps its response back, so the preparation cannot finish by itself and only the
    // time-out can end it.
    HeldExchanges held;
    fixture.server.route("/held.mp3", held.handler());
    PreparedAudio prepared(ResolvedMedia{fixture.server.url(QStringLiteral("/held.mp3")), std::nullopt},
                           PlaybackPreloader::preparationTimeout, nullOutputPlayers()(), fixture.scheduler);
    ASSERT_TRUE(held.take());
    EXPECT_TRUE(prepared.isPreparing());
    // Two seconds buffered ahead; the watch ends after 15 seconds.
    EXPECT_EQ(prepared.playerForTest()->currentItem()->preferredForwardBufferDuration(), 2.0);
    fixture.scheduler.advance(14.9);
    EXPECT_TRUE(prepared.isPreparing());
    fixture.scheduler.advance(0.1);
    EXPECT_FALSE(prepared.isPreparing());
    // True although nothing was loaded: it tells that the watch is over, not that audio is
    // buffered.
    EXPECT_TRUE(prepared.didPreroll());
    auto player = prepared.takePlayer();
    EXPECT_TRUE(player);
}

TEST_F(PreloaderTest, APreparedPlayerWhoseItemFailedIsNotHandedOver)
{
    PreparedAudio prepared(ResolvedMedia{fixture.server.url(QStringLiteral("/missing.mp3")), std::nullopt},
                           PlaybackPreloader::preparationTimeout, nullOutputPlayers()(), fixture.scheduler);
    ASSERT_TRUE(waitUntil([&] {
        auto* player = prepared.playerForTest();
        // The player or its item may already be gone when the failure is seen, so either counts as
        // the end of the wait.
        return !player || !player->currentItem() || player->currentItem()->status() == MediaItem::Status::failed;
    }));
    EXPECT_FALSE(prepared.takePlayer());
}

TEST_F(PreloaderTest, DestroyingThePreloaderMidResolutionStoresNothingAndReleasesThePlayer)
{
    script.hold = true;
    preloader->prepare(song, preloadedProvider);
    auto waiting = StartedTask<ResolvedMedia>(preloader->resolve(song, preloadedProvider, {}));
    // The request is still waiting on the held resolution. Unlike a replaced or cancelled
    // preparation, a destroyed preloader ends it with a cancellation and no direct resolution.
    preloader.reset();
    *script.released = true;
    ASSERT_TRUE(waiting.wait());
    EXPECT_TRUE(isCancellation(waiting.error()));
}

TEST_F(PreloaderTest, PreparedPlayersAreMadeAndEndedOffTheMainThread)
{
    // The players of earlier tests have ended: the steps logged are this test's.
    ASSERT_TRUE(fixture.runUntil([] { return mpvThreadCount() == 0; }));
    // Made only after the earlier players' threads are gone, so its counts start from this test's
    // own instances.
    MpvLifecycleLog log;
    const auto steps = [&](int made, int ended) {
        // Players are made and ended on other threads, so the counts are waited for. Both must
        // match exactly: (2, 1) means that the second player exists and the first has ended.
        return fixture.runUntil([&] {
            return log.count(MpvLifecycleStep::instanceCreated) == made &&
                   log.count(MpvLifecycleStep::instanceDestroyed) == ended;
        });
    };
    // The first preparation, with no player made before.
    preloader->prepare(song, preloadedProvider);
    ASSERT_TRUE(steps(1, 0));
    // A wheel touched after a landing: another song takes the entry, and
    // then the entry is dropped.
    preloader->prepare(other, preloadedProvider);
    ASSERT_TRUE(steps(2, 1));
    preloader->cancel();
    ASSERT_TRUE(steps(2, 2));
    EXPECT_EQ(log.onHomeThread(), 0) << "an mpv instance made or ended on the main thread";
}
