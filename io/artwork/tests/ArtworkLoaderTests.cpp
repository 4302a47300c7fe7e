/*
 * Checks how ArtworkLoader admits URLs, shares fetches, keeps thumbnails and cancels work, judged
 * by what each caller receives and by which URLs a scripted fetch was asked for or saw cancelled.
 * In most tests ask() starts a caller without waiting, deliver() moves virtual time on so that
 * waiting fetches answer, and outcome() waits for that caller to end. Since a fake fetch answers
 * only after deliver(), a test can add callers, stop them or reconfigure the loader while it is
 * still in flight. The last two tests use a real client against a loopback server, and the shared
 * loader.
 */
#include "ArtworkTestImages.h"

#include <io/artwork/ArtworkLoader.h>
#include <runtime/async/Async.h>
#include <io/http/BoundedHTTPClient.h>
#include <runtime/async/Cancellation.h>
#include <runtime/support/Clock.h>
#include <core/urls/URLError.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/TestSupport.h>

#include <QHash>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

// The host is the one the fixture allows, and each n gives a URL of its own, so two numbers never
// share a fetch or a cached image.
QUrl art(int n)
{
    return QUrl(QStringLiteral("https://art.example/%1.png").arg(n));
}

// A fetch that answers one virtual second after it is asked, from a table of
// bodies (a URL without a body fails with invalidResponse).
class FakeSource {
public:
    ArtworkLoader::Fetch fetch()
    {
        // Captures this, so the source must outlive every loader given the fetch. The coroutine is
        // a static function taking its arguments by value rather than the lambda itself: its frame
        // then does not depend on the lambda, which may be destroyed with the loader while a fetch
        // sleeps.
        return [this](QUrl url, RemoteURLPolicy, std::stop_token stop) { return respond(this, std::move(url), stop); };
    }

    void deliver()
    {
        // Exactly as long as the sleep in respond(), so requests already waiting fall due, while
        // one made afterwards needs another deliver().
        scheduler.advance(1.0);
        drainEvents();
    }

    QHash<QUrl, QByteArray> bodies;
    QList<QUrl> requested;
    QList<QUrl> cancelled;

private:
    static QCoro::Task<QByteArray> respond(FakeSource* source, QUrl url, std::stop_token stop)
    {
        // Noted before the sleep, so requested counts fetches started, including those cancelled
        // later.
        source->requested.append(url);
        try {
            co_await sleepFor(1.0, stop, &source->scheduler);
        } catch (const CancellationError&) {
            // Reached only when the stop arrives during the sleep; rethrown so that the loader
            // sees the cancellation too.
            source->cancelled.append(url);
            throw;
        }
        // Looked up after the sleep, so a body changed before deliver() takes effect. A missing
        // key gives a null array, which is the failure case; an empty but non-null body would be
        // returned as an answer.
        const QByteArray body = source->bodies.value(url);
        if (body.isNull()) {
            throw RemoteRequestError(RemoteRequestError::Kind::invalidResponse);
        }
        co_return body;
    }

    // Declared before the scheduler, which is constructed from it.
    ManualClock clock;
    ManualScheduler scheduler{clock};
};

// One caller of image(): its outcome once it ends ("ok", the error's name or
// "cancelled") and the image it got.
struct Caller {
    std::stop_source stop;
    bool done = false;
    std::string outcome;
    ArtworkImagePtr image;
};

// The coroutine holds its own share of caller, so the record stays valid whoever drops it first.
// The loader is held by reference and not touched after the call to image(), which lets a test
// destroy it during the wait. An exception of another type would leave done false.
QCoro::Task<void> runCaller(ArtworkLoader& loader, QUrl url, std::shared_ptr<Caller> caller)
{
    try {
        caller->image = co_await loader.image(url, caller->stop.get_token());
        caller->outcome = "ok";
    } catch (const RemoteRequestError& error) {
        caller->outcome = error.what();
    } catch (const URLError& error) {
        caller->outcome = toRaw(error.code());
    } catch (const CancellationError&) {
        caller->outcome = "cancelled";
    }
    // Set last, because outcome() reads the result as soon as it sees this.
    caller->done = true;
}

// The returned task is dropped: a QCoro task starts running at once and carries on without its
// handle, so the caller may already be waiting, or have ended, when this returns.
std::shared_ptr<Caller> ask(ArtworkLoader& loader, const QUrl& url)
{
    auto caller = std::make_shared<Caller>();
    runCaller(loader, url, caller);
    return caller;
}

// A caller that never ends yields a text no test expects, so it shows up as a failed comparison.
std::string outcome(const std::shared_ptr<Caller>& caller)
{
    return waitUntil([&] { return caller->done; }) ? caller->outcome : "still waiting";
}

class ArtworkLoaderTest : public ::testing::Test {
protected:
    ArtworkLoaderTest()
    {
        for (int n = 0; n < 20; ++n) {
            // The number goes into the blue channel of an opaque colour, so the encoded covers
            // differ from one another.
            source.bodies.insert(art(n), encodeImage(solidImage(2, 2, 0xff000000u + n), "png"));
        }
        // Upper case on purpose: QUrl gives hosts in lower case, so the tests pass only if
        // configure() lowers its hosts as well.
        loader.configure({QStringLiteral("ART.example")});
    }

    // Asks for url, lets the fetch answer and returns the outcome.
    std::string load(const QUrl& url)
    {
        auto caller = ask(loader, url);
        source.deliver();
        return outcome(caller);
    }

    // Declared before loader, whose fetch points into it, and so destroyed after it.
    FakeSource source;
    ArtworkLoader loader{16, source.fetch()};
};

TEST_F(ArtworkLoaderTest, RefusesEveryURLUntilConfiguredAndOutsideTheHosts)
{
    ArtworkLoader fresh(16, source.fetch());
    EXPECT_EQ(outcome(ask(fresh, art(0))), "disallowedURL");
    // The host is allowed here; the plain http scheme alone gets it refused.
    EXPECT_EQ(outcome(ask(loader, QUrl("http://art.example/0.png"))), "disallowedURL");
    EXPECT_EQ(outcome(ask(loader, QUrl("https://other.example/0.png"))), "disallowedURL");
    // Both loaders fetch from this source, so this covers the unconfigured one too.
    EXPECT_TRUE(source.requested.isEmpty());
    EXPECT_EQ(load(QUrl("https://Art.Example/0.png")), "ok");
}

TEST_F(ArtworkLoaderTest, CallersOfOneURLShareOneFetchAndOneImage)
{
    auto first = ask(loader, art(0));
    auto second = ask(loader, art(0));
    EXPECT_EQ(loader.pendingCount(), 1);
    source.deliver();
    ASSERT_EQ(outcome(first), "ok");
    ASSERT_EQ(outcome(second), "ok");
    // Compares pointers: both callers hold the same object, not equal copies.
    EXPECT_EQ(first->image, second->image);
    EXPECT_EQ(first->image->image.size(), QSize(2, 2));
    EXPECT_EQ(source.requested, QList<QUrl>{art(0)});
    // Kept once: 2 x 2 pixels at 4 bytes a pixel.
    EXPECT_EQ(loader.cachedBytes(), 16);

    // No deliver() follows, so this can only succeed from the cache.
    auto cached = ask(loader, art(0));
    EXPECT_EQ(outcome(cached), "ok");
    EXPECT_EQ(cached->image, first->image);
    EXPECT_EQ(source.requested.size(), 1);
    EXPECT_EQ(loader.pendingCount(), 0);
}

TEST_F(ArtworkLoaderTest, AFourthFetchCancelsTheOldest)
{
    std::vector<std::shared_ptr<Caller>> callers;
    for (int n = 0; n < 3; ++n) {
        callers.push_back(ask(loader, art(n)));
    }
    auto secondOfFirst = ask(loader, art(0)); // joins; does not renew the first fetch
    callers.push_back(ask(loader, art(3)));
    EXPECT_EQ(loader.pendingCount(), 3);
    EXPECT_EQ(outcome(callers[0]), "cancelled");
    EXPECT_EQ(outcome(secondOfFirst), "cancelled");
    source.deliver();
    for (int n = 1; n < 4; ++n) {
        EXPECT_EQ(outcome(callers[n]), "ok") << n;
    }
    EXPECT_EQ(source.cancelled, QList<QUrl>{art(0)});
    EXPECT_FALSE(loader.isCached(art(0)));
    // A cancelled fetch leaves nothing behind: the next request starts anew.
    EXPECT_EQ(load(art(0)), "ok");
    // The first fetch and the retry; the caller that joined added none.
    EXPECT_EQ(source.requested.count(art(0)), 2);
}

TEST_F(ArtworkLoaderTest, ACancelledCallerLeavesAloneAndTheLastOneCancelsTheFetch)
{
    auto leaving = ask(loader, art(0));
    auto staying = ask(loader, art(0));
    leaving->stop.request_stop();
    EXPECT_EQ(outcome(leaving), "cancelled");
    source.deliver();
    EXPECT_EQ(outcome(staying), "ok");
    EXPECT_TRUE(source.cancelled.isEmpty());
    EXPECT_TRUE(loader.isCached(art(0)));

    auto only = ask(loader, art(1));
    only->stop.request_stop();
    EXPECT_EQ(outcome(only), "cancelled");
    EXPECT_TRUE(waitUntil([&] { return source.cancelled == QList<QUrl>{art(1)}; }));
    EXPECT_EQ(loader.pendingCount(), 0);

    // Built by hand because ask() would start the caller before its stop could be requested. The
    // image of art(0) is cached by now, so cancellation wins even over a cached answer.
    auto alreadyCancelled = std::make_shared<Caller>();
    alreadyCancelled->stop.request_stop();
    runCaller(loader, art(0), alreadyCancelled);
    EXPECT_EQ(outcome(alreadyCancelled), "cancelled");
}

TEST_F(ArtworkLoaderTest, KeepsTheSixteenMostRecentlyUsed)
{
    for (int n = 0; n < 16; ++n) {
        ASSERT_EQ(load(art(n)), "ok");
    }
    EXPECT_EQ(load(art(0)), "ok"); // from the cache, now the most recent
    EXPECT_EQ(source.requested.size(), 16);
    // The seventeenth image exceeds the capacity of 16. Since art(0) was just used again, art(1)
    // is the least recently used and goes.
    EXPECT_EQ(load(art(16)), "ok");
    EXPECT_TRUE(loader.isCached(art(0)));
    EXPECT_FALSE(loader.isCached(art(1)));
    for (int n = 2; n <= 16; ++n) {
        EXPECT_TRUE(loader.isCached(art(n))) << n;
    }
    EXPECT_EQ(loader.cachedBytes(), 16 * 16);
}

TEST_F(ArtworkLoaderTest, KeepsAtMostEightMebibytesOfImages)
{
    for (int n = 0; n < 9; ++n) {
        // Scaled down to 512 a side, each costs 512 x 512 x 4 = 1,048,576 bytes, so the byte limit
        // is reached at eight images, well before the count limit of 16.
        source.bodies.insert(art(n), encodeImage(solidImage(600, 600, 0xff000000u + n), "png"));
    }
    for (int n = 0; n < 8; ++n) {
        ASSERT_EQ(load(art(n)), "ok");
    }
    // Eight thumbnails of 512 x 512 at 4 bytes a pixel: 8 MiB, the most kept.
    EXPECT_EQ(loader.cachedBytes(), 8388608);
    // Reaching the limit exactly evicts nothing; only the ninth image does.
    EXPECT_TRUE(loader.isCached(art(0)));
    ASSERT_EQ(load(art(8)), "ok");
    EXPECT_FALSE(loader.isCached(art(0)));
    EXPECT_TRUE(loader.isCached(art(1)));
    EXPECT_EQ(loader.cachedBytes(), 8388608);
}

TEST_F(ArtworkLoaderTest, ConfigureCancelsFetchesAndEmptiesTheCacheEvenForTheSameHosts)
{
    ASSERT_EQ(load(art(0)), "ok");
    auto waiting = ask(loader, art(1));
    loader.configure({QStringLiteral("art.example")});
    EXPECT_EQ(outcome(waiting), "cancelled");
    EXPECT_FALSE(loader.isCached(art(0)));
    EXPECT_EQ(loader.cachedBytes(), 0);
    EXPECT_EQ(loader.pendingCount(), 0);
    // Passes the time at which the cancelled fetch would have answered, to show that nothing
    // enters the cache late.
    source.deliver();
    EXPECT_EQ(source.cancelled, QList<QUrl>{art(1)});
    EXPECT_FALSE(loader.isCached(art(1)));

    loader.configure({QStringLiteral("elsewhere.example")});
    EXPECT_EQ(outcome(ask(loader, art(0))), "disallowedURL");
}

TEST_F(ArtworkLoaderTest, DestroyingTheLoaderCancelsItsFetches)
{
    auto owned = std::make_unique<ArtworkLoader>(16, source.fetch());
    owned->configure({QStringLiteral("art.example")});
    auto first = ask(*owned, art(0));
    auto second = ask(*owned, art(0));
    auto other = ask(*owned, art(1));
    // Three callers make two fetches. Both must have begun, or their cancellation could not be
    // recorded below.
    ASSERT_TRUE(waitUntil([&] { return source.requested.size() == 2; }));

    owned.reset();
    EXPECT_EQ(outcome(first), "cancelled");
    EXPECT_EQ(outcome(second), "cancelled");
    EXPECT_EQ(outcome(other), "cancelled");
    EXPECT_TRUE(waitUntil([&] { return source.cancelled.size() == 2; }));
    EXPECT_TRUE(source.cancelled.contains(art(0)));
    EXPECT_TRUE(source.cancelled.contains(art(1)));
    // The fetches' time passes with nobody left to answer.
    source.deliver();
}

TEST_F(ArtworkLoaderTest, FailuresReachEveryCallerAndAreNotKept)
{
    source.bodies.remove(art(0));
    // A non-null body, so the fetch succeeds and the failure comes from decoding.
    source.bodies.insert(art(1), "not an image");
    auto first = ask(loader, art(0));
    auto second = ask(loader, art(0));
    auto undecodable = ask(loader, art(1));
    source.deliver();
    EXPECT_EQ(outcome(first), "invalidResponse");
    EXPECT_EQ(outcome(second), "invalidResponse");
    EXPECT_EQ(outcome(undecodable), "cannotDecodeContentData");
    EXPECT_EQ(loader.pendingCount(), 0);
    // Asked again after the failure, the URL is fetched a second time, as the count below
    // confirms.
    EXPECT_EQ(load(art(0)), "invalidResponse");
    EXPECT_EQ(source.requested.count(art(0)), 2);
}

TEST(ArtworkLoaderFetch, FetchesThroughTheBoundedClient)
{
    LoopbackServer server;
    const QByteArray png = encodeImage(solidImage(700, 350), "png");
    server.route("/cover.png", responses::ok(png, "image/png"));
    // A cover of 5 MiB is fetched (and then found undecodable); one byte more
    // is refused.
    server.route("/whole.jpg", responses::unframed(QByteArray(5242880, 'x'), "image/jpeg"));
    server.route("/huge.jpg", responses::unframed(QByteArray(5242880 + 1, 'x'), "image/jpeg"));
    auto client = std::make_shared<BoundedHTTPClient>(
        BoundedHTTPClient::Configuration{LoopbackServer::trustingConfiguration(), nullptr});
    ArtworkLoader loader(16, ArtworkLoader::makeFetch(client));
    loader.configure({server.host()});

    auto first = ask(loader, server.url("/cover.png"));
    auto second = ask(loader, server.url("/cover.png"));
    ASSERT_EQ(outcome(first), "ok");
    ASSERT_EQ(outcome(second), "ok");
    EXPECT_EQ(first->image, second->image);
    EXPECT_EQ(first->image->image.size(), QSize(512, 256));
    EXPECT_EQ(server.requestCount(), 1);

    EXPECT_EQ(outcome(ask(loader, server.url("/whole.jpg"))), "cannotDecodeContentData");
    EXPECT_EQ(outcome(ask(loader, server.url("/huge.jpg"))), "tooLarge");

    // The same picture under every accepted type is shown; under any other
    // type it is refused.
    const struct {
        const char* type;
        const char* outcome;
    } types[] = {
        {"image/jpeg", "ok"},
        {"image/png", "ok"},
        {"image/webp", "ok"},
        {"image/gif", "ok"},
        {"image/heic", "ok"},
        {"image/avif", "ok"},
        {"text/html", "unexpectedContentType"},
        {"image/bmp", "unexpectedContentType"},
        {"image/svg+xml", "unexpectedContentType"},
        {"application/octet-stream", "unexpectedContentType"},
    };
    for (const auto& t : types) {
        // Gives every type a path, and so a URL, of its own; otherwise the image cached for the
        // first type would answer for the rest.
        const QByteArray path = "/typed/" + QByteArray(t.type).replace('/', '-');
        server.route(path, responses::ok(png, t.type));
        EXPECT_EQ(outcome(ask(loader, server.url(QString::fromLatin1(path)))), t.outcome) << t.type;
    }
}

TEST(ArtworkLoaderFetch, SharedLoaderStartsUnconfiguredWithCapacitySixteen)
{
    EXPECT_EQ(ArtworkLoader::shared().capacity(), 16);
    EXPECT_EQ(&ArtworkLoader::shared(), &ArtworkLoader::shared());
    // Holds only while nothing else in the process has configured the shared loader.
    EXPECT_EQ(outcome(ask(ArtworkLoader::shared(), art(0))), "disallowedURL");
    EXPECT_EQ(ArtworkLoader(0).capacity(), 1);
}

} // namespace
