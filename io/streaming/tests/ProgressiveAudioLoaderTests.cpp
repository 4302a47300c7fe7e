// The progressive loader against a loopback HTTP server, driven directly with
// loading requests the way the media player sends them. Delayed checks run on
// a manual scheduler, advanced on the loader's queue.

#include "LoaderFixture.h"

#include <QSslConfiguration>
#include <QTimer>

#include <future>

#include <gtest/gtest.h>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace ferrotune::testing::loaderfixture;
using namespace std::chrono_literals;

TEST(ProgressiveAudioLoader, AsksForTheWholeResourceUncompressedAndServesRanges)
{
    auto released = gate(100000);
    LoopbackServer server = httpServer();
    server.setHandler(responses::rangedBytes(resource, {.releasedUpTo = released}));
    Stream stream(server.url(QStringLiteral("/song.mp3")));
    stream.clock.advance(0.5);

    auto information = stream.contentInformation();
    const Outcome answered = collect(*information);
    ASSERT_TRUE(answered.finished);
    EXPECT_FALSE(answered.error.has_value());
    EXPECT_EQ(information->contentInformation(),
              (MediaContentInformation{QStringLiteral("public.mp3"), resource.size(), true}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/song.mp3");
    EXPECT_EQ(requests[0].header("Range"), "bytes=0-");
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
    EXPECT_FALSE(requests[0].hasHeader("Cookie"));

    // The start comes from the first run; a far offset from a new ranged run.
    const Outcome head = collect(*stream.read(0, 1000));
    EXPECT_TRUE(head.finished);
    EXPECT_EQ(head.data, resource.first(1000));
    auto farRead = stream.readToEnd(700000);
    ASSERT_TRUE(waitForRequests(server, 2));
    *released = resource.size();
    const Outcome tail = collect(*farRead);
    EXPECT_TRUE(tail.finished);
    EXPECT_EQ(tail.data, resource.sliced(700000));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[1].header("Range"), "bytes=700000-");

    const auto snapshot = stream.loader->transferSnapshot();
    EXPECT_EQ(snapshot.requests, 2);
    EXPECT_EQ(snapshot.firstRequestMS, 500.0);
    EXPECT_EQ(snapshot.firstResponseMS, 500.0);
    EXPECT_EQ(snapshot.firstDataMS, 500.0);
    EXPECT_GE(snapshot.receivedBytes, resource.size() - 700000 + 1000);
    EXPECT_FALSE(stream.loader->failure().has_value());
}

TEST(ProgressiveAudioLoader, WithoutRangesReadsWaitForTheRunFromTheStartOrFail)
{
    auto released = gate(100000);
    LoopbackServer server = httpServer();
    server.setHandler(responses::rangedBytes(resource, {.honourRanges = false, .releasedUpTo = released}));
    Stream stream(server.url(QStringLiteral("/song.mp3")));

    auto information = stream.contentInformation();
    ASSERT_TRUE(collect(*information).finished);
    EXPECT_EQ(information->contentInformation(),
              (MediaContentInformation{QStringLiteral("public.mp3"), resource.size(), false}));

    // Far ahead of the transfer: the read waits for it, no new request.
    auto ahead = stream.read(900000, 1000);
    stream.settle();
    EXPECT_TRUE(staysUnanswered(*ahead));

    *released = 700000;
    ASSERT_TRUE(waitUntil([&] { return stream.loader->transferSnapshot().receivedBytes >= 700000; }));
    // Behind the transfer, past its kept start and before the last bytes it
    // took: nothing will bring it.
    const Outcome behind = collect(*stream.read(300000, 1000));
    EXPECT_EQ(behind.error, errorOf(Code::cannotLoadFromNetwork));
    // Within the kept start or the last bytes taken: served from memory.
    EXPECT_EQ(collect(*stream.read(10, 100)).data, resource.sliced(10, 100));
    EXPECT_EQ(collect(*stream.read(650000, 100)).data, resource.sliced(650000, 100));

    *released = resource.size();
    const Outcome arrived = collect(*ahead);
    EXPECT_TRUE(arrived.finished);
    EXPECT_EQ(arrived.data, resource.sliced(900000, 1000));
    EXPECT_EQ(server.requestCount(), 1);
}

TEST(ProgressiveAudioLoader, UnusableResponsesEndTheStream)
{
    const QByteArray body = resource.first(100);
    const struct {
        const char* name;
        int status;
        HeaderList headers;
    } cases[] = {
        {"unknown total", 206, {{"Content-Type", "audio/mpeg"}, {"Content-Range", "bytes 0-99/*"}, {"Content-Length", "100"}}},
        {"other first byte", 206, {{"Content-Type", "audio/mpeg"}, {"Content-Range", "bytes 1-100/500"}, {"Content-Length", "100"}}},
        {"length disagrees", 206, {{"Content-Type", "audio/mpeg"}, {"Content-Range", "bytes 0-99/500"}, {"Content-Length", "90"}}},
        {"compressed", 206,
         {{"Content-Type", "audio/mpeg"}, {"Content-Encoding", "gzip"}, {"Content-Range", "bytes 0-99/100"}, {"Content-Length", "100"}}},
        {"web page", 200, {{"Content-Type", "text/html"}, {"Content-Length", "100"}}},
        {"not found", 404, {{"Content-Type", "audio/mpeg"}, {"Content-Length", "100"}}},
    };
    for (const auto& c : cases) {
        LoopbackServer server = httpServer();
        server.setHandler([&](ExchangePtr exchange) {
            exchange->writeHead(c.status, c.headers);
            exchange->writeBody(body);
            exchange->end();
        });
        Stream stream(server.url(QStringLiteral("/song.mp3")));
        auto first = stream.read(0, 50);
        auto second = stream.read(60, 10);
        EXPECT_EQ(collect(*first).error, errorOf(Code::badServerResponse)) << c.name;
        EXPECT_EQ(collect(*second).error, errorOf(Code::badServerResponse)) << c.name;
        // Every later request fails at once with the same error.
        EXPECT_EQ(collect(*stream.read(0, 10), 2s).error, errorOf(Code::badServerResponse)) << c.name;
        EXPECT_EQ(server.requestCount(), 1) << c.name;
    }
}

// A length the loader cannot read as plain digits (HTTP reads "+100" as 100)
// is left aside: the range alone tells what the answer holds.
TEST(ProgressiveAudioLoader, ARangedAnswerWithAnUnreadableLengthIsTakenByItsRange)
{
    const QByteArray body = resource.first(100);
    LoopbackServer server = httpServer();
    server.setHandler([&](ExchangePtr exchange) {
        // "bytes=N-": the rest from N.
        const qsizetype first = exchange->request().header("Range").sliced(6).chopped(1).toLongLong();
        const QByteArray range = QByteArray::number(first) + "-99/100";
        const QByteArray length = "+" + QByteArray::number(100 - first);
        exchange->writeHead(
            206, {{"Content-Type", "audio/mpeg"}, {"Content-Range", "bytes " + range}, {"Content-Length", length}});
        exchange->writeBody(body.sliced(first));
        exchange->end();
    });
    Stream stream(server.url(QStringLiteral("/song.mp3")));
    const Outcome read = collect(*stream.read(10, 50));
    EXPECT_FALSE(read.error.has_value());
    EXPECT_EQ(read.data, body.sliced(10, 50));
    EXPECT_FALSE(stream.loader->failure().has_value());
}

TEST(ProgressiveAudioLoader, ASecondRunWithAnotherTotalEndsTheStream)
{
    const Handler whole = responses::rangedBytes(resource, {.releasedUpTo = gate(1000)});
    const Handler longer = responses::rangedBytes(resource + "x");
    LoopbackServer server = httpServer();
    server.setHandler([&](ExchangePtr exchange) {
        // The second range request sees a resource one byte longer.
        (exchange->request().header("Range") == "bytes=0-" ? whole : longer)(exchange);
    });
    Stream stream(server.url(QStringLiteral("/song.mp3")));
    EXPECT_TRUE(collect(*stream.read(0, 100)).finished);
    EXPECT_EQ(collect(*stream.read(800000, 100)).error, errorOf(Code::badServerResponse));
    EXPECT_EQ(stream.loader->failure(), URLError(Code::badServerResponse));
}

TEST(ProgressiveAudioLoader, AFarRunAnsweredWithTheWholeFileServesTheBytesAtTheirOwnOffsets)
{
    // Ranges for the first request; the far one is answered with the whole
    // file from its first byte.
    const Handler ranged = responses::rangedBytes(resource);
    const Handler whole = responses::rangedBytes(resource, {.honourRanges = false});
    Exchanges exchanges;
    LoopbackServer server = httpServer();
    server.setHandler(exchanges.wrap(
        [&](ExchangePtr exchange) { (exchange->request().header("Range") == "bytes=0-" ? ranged : whole)(exchange); }));
    Stream stream(server.url(QStringLiteral("/song.mp3")));
    EXPECT_EQ(collect(*stream.read(0, 1000)).data, resource.first(1000));
    // The first run, wanted no more, is stopped: the far read is the whole
    // answer's alone.
    stream.advance(0.3);
    ASSERT_TRUE(waitUntil([&] { return !exchanges.seen[0]->isConnected(); }));

    const Outcome far = collect(*stream.read(700000, 1000));
    EXPECT_TRUE(far.finished);
    EXPECT_FALSE(far.error.has_value());
    EXPECT_EQ(far.data, resource.sliced(700000, 1000));
    EXPECT_EQ(collect(*stream.read(5000, 100)).data, resource.sliced(5000, 100));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[1].header("Range"), "bytes=700000-");
}

TEST(ProgressiveAudioLoader, ATransferCutShortIsALostConnection)
{
    // The cut comes once the reader has had 300,000 bytes: bytes the HTTP
    // layer still held when the connection dropped may be lost, those that
    // reached the loader come first, then the error.
    auto released = gate(400000);
    LoopbackServer server = httpServer();
    server.setHandler(responses::rangedBytes(resource, {.cutAt = 600000, .releasedUpTo = released}));
    Stream stream(server.url(QStringLiteral("/song.mp3")));
    auto read = stream.readToEnd(0);
    QByteArray data;
    ASSERT_TRUE(waitUntil([&] {
        data += read->takeData(std::numeric_limits<std::int64_t>::max());
        return data.size() >= 300000;
    }));
    *released = resource.size();
    const Outcome outcome = collect(*read);
    data += outcome.data;
    EXPECT_EQ(outcome.error, errorOf(Code::networkConnectionLost));
    EXPECT_EQ(data, resource.first(data.size()));
    EXPECT_LE(data.size(), 600000);
}

// A run takes bytes from its transfer only while the read it serves has room:
// a player that reads nothing holds the loader at the read-ahead limit and
// leaves the rest with the server; each read of the player lets as much more
// in. Every byte still arrives once, in order.
TEST(ProgressiveAudioLoader, TakesBytesOnlyWhileTheReadHasRoomAndLeavesTheRestWithTheServer)
{
    const QByteArray large = patternBytes(16 * 1024 * 1024);
    Exchanges exchanges;
    LoopbackServer server = httpServer();
    server.setHandler(exchanges.wrap(responses::rangedBytes(large)));
    Stream stream(server.url(QStringLiteral("/song.mp3")));
    // 128 KiB answered and not yet taken.
    const std::int64_t limit = 131072;
    const auto received = [&] { return stream.loader->transferSnapshot().receivedBytes; };
    // Full, and nothing more comes while the player does not read.
    const auto holdsAt = [&](std::int64_t bytes) {
        if (!waitUntil([&] { return received() >= bytes; })) {
            return false;
        }
        stream.settle();
        drainEvents(100ms);
        return received() == bytes;
    };

    auto read = stream.readToEnd(0);
    ASSERT_TRUE(holdsAt(limit));
    EXPECT_EQ(read->unreadBytes(), limit);
    ASSERT_EQ(exchanges.seen.size(), 1u);
    EXPECT_GT(exchanges.seen[0]->pendingBytes(), large.size() / 2);

    QByteArray data = read->takeData(limit / 4);
    EXPECT_TRUE(holdsAt(limit)); // not below half the limit yet
    data += read->takeData(limit / 4);
    ASSERT_TRUE(holdsAt(limit + limit / 2));
    EXPECT_EQ(read->unreadBytes(), limit);

    const Outcome rest = collect(*read, 120s);
    data += rest.data;
    EXPECT_TRUE(rest.finished);
    EXPECT_EQ(data.size(), large.size());
    EXPECT_TRUE(data == large);
    EXPECT_EQ(received(), large.size());
    EXPECT_EQ(server.requestCount(), 1);
}

// A whole (200) answer that states no length and never ends: there is no
// total to give the player, so the stream ends at once with a clear error
// instead of waiting for a completion that never comes.
TEST(ProgressiveAudioLoader, AnEndlessAnswerWithoutLengthEndsTheStream)
{
    for (const QByteArray& type : {QByteArray("audio/mpeg"), QByteArray("text/html")}) {
        SCOPED_TRACE(type.toStdString());
        LoopbackServer server = httpServer();
        auto sent = std::make_shared<std::atomic<qint64>>(0);
        server.setHandler([type, sent](ExchangePtr exchange) {
            exchange->writeHead(200, {{"Content-Type", type}, {"Connection", "close"}});
            auto* timer = new QTimer;
            QObject::connect(timer, &QTimer::timeout, timer, [timer, exchange, sent] {
                if (!exchange->isConnected()) {
                    timer->deleteLater();
                    return;
                }
                exchange->writeBody(resource.first(16384));
                *sent += 16384;
            });
            timer->start(5);
        });
        Stream stream(server.url(QStringLiteral("/song.mp3")));
        auto read = stream.read(0, 1000);
        auto information = stream.contentInformation();
        const Outcome outcome = collect(*read);
        EXPECT_EQ(outcome.error, errorOf(Code::badServerResponse));
        EXPECT_TRUE(outcome.data.isEmpty());
        EXPECT_EQ(collect(*information).error, errorOf(Code::badServerResponse));
        EXPECT_EQ(stream.loader->failure(), URLError(Code::badServerResponse));
        // The transfer was dropped: the server soon finds nobody reading.
        EXPECT_TRUE(waitUntil([&] {
            const qint64 before = *sent;
            drainEvents(100ms);
            return *sent == before;
        }));
    }
}

// A server that never finishes its answer head (or falls silent in the body)
// sends nothing a run can use: after the request time-out without a byte the
// stream ends with timedOut, on the loader's own clock. A run held back
// because its read is full waits on the player, not the server: no time-out.
TEST(ProgressiveAudioLoader, ATransferSilentForTheRequestTimeoutEndsTheStream)
{
    // A stream waits 15 seconds for a byte.
    const double timeout = 15;
    {
        LoopbackServer server = httpServer();
        std::vector<ExchangePtr> held;
        server.setHandler([&](ExchangePtr exchange) { held.push_back(exchange); });
        Stream stream(server.url(QStringLiteral("/song.mp3")));
        auto read = stream.read(0, 1000);
        ASSERT_TRUE(waitForRequests(server, 1));
        stream.advance(timeout - 0.1);
        EXPECT_TRUE(staysUnanswered(*read));
        stream.advance(0.2);
        const Outcome outcome = collect(*read, 5s);
        EXPECT_EQ(outcome.error, errorOf(Code::timedOut));
        EXPECT_EQ(stream.loader->failure(), URLError(Code::timedOut));
    }
    {
        // Bytes keep the run alive; silence after them ends it.
        LoopbackServer server = httpServer();
        auto released = gate(100000);
        server.setHandler(responses::rangedBytes(resource, {.releasedUpTo = released}));
        Stream stream(server.url(QStringLiteral("/song.mp3")));
        auto read = stream.read(0, 300000);
        QByteArray data;
        const auto readUpTo = [&](qsizetype size) {
            return waitUntil([&] {
                data += read->takeData(std::numeric_limits<std::int64_t>::max());
                return data.size() >= size;
            });
        };
        ASSERT_TRUE(readUpTo(100000));
        stream.advance(timeout - 1);
        *released = 200000;
        ASSERT_TRUE(readUpTo(200000));
        stream.advance(timeout - 1);
        EXPECT_FALSE(read->isFinished());
        stream.advance(2);
        const Outcome outcome = collect(*read, 5s);
        EXPECT_EQ(outcome.error, errorOf(Code::timedOut));
        EXPECT_EQ(data + outcome.data, resource.first(200000));
    }
    {
        LoopbackServer server = httpServer();
        server.setHandler(responses::rangedBytes(resource));
        Stream stream(server.url(QStringLiteral("/song.mp3")));
        auto read = stream.readToEnd(0);
        ASSERT_TRUE(waitUntil([&] { return read->unreadBytes() >= 131072; }));
        stream.advance(timeout * 10);
        const Outcome outcome = collect(*read);
        EXPECT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.error.has_value());
        EXPECT_EQ(outcome.data, resource);
    }
}

TEST(ProgressiveAudioLoader, ARunSentAgainAfterAnUnansweredConnectionCountsEveryByteOnce)
{
    // Qt sends a GET once more when its connection closes before any byte of
    // the answer. Nothing of the first attempt reaches the loader: the data
    // arrive once, in order, and the byte count is the resource's.
    LoopbackServer server = httpServer();
    const Handler ranged = responses::rangedBytes(resource);
    server.setHandler([ranged](ExchangePtr exchange) {
        if (exchange->request().connection == 1) {
            exchange->dropConnection();
        } else {
            ranged(exchange);
        }
    });
    Stream stream(server.url(QStringLiteral("/song.mp3")));
    const Outcome outcome = collect(*stream.readToEnd(0));
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(outcome.data, resource);
    const auto snapshot = stream.loader->transferSnapshot();
    EXPECT_EQ(snapshot.requests, 1);
    EXPECT_EQ(snapshot.receivedBytes, resource.size());
    EXPECT_EQ(server.requestCount(), 2);
}

TEST(ProgressiveAudioLoader, FollowsFiveRedirectsOnTheSameHostAndRefusesTheSixthOrAnotherPort)
{
    LoopbackServer other = httpServer();
    other.setHandler(responses::rangedBytes(resource));
    LoopbackServer server = httpServer();
    const Handler song = responses::rangedBytes(resource);
    server.setHandler([&](ExchangePtr exchange) {
        const QByteArray target = exchange->request().target;
        if (target.startsWith("/hop/")) {
            const int left = target.mid(5).toInt();
            responses::redirect(left > 0 ? "/hop/" + QByteArray::number(left - 1) : "/song.mp3")(exchange);
        } else if (target == "/elsewhere") {
            responses::redirect(other.url(QStringLiteral("/song.mp3")).toEncoded())(exchange);
        } else {
            song(exchange);
        }
    });

    Stream five(server.url(QStringLiteral("/hop/4")));
    const Outcome followed = collect(*five.read(0, 1000));
    EXPECT_TRUE(followed.finished);
    EXPECT_EQ(followed.data, resource.first(1000));
    EXPECT_EQ(server.requestCount(), 6);
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.header("Range"), "bytes=0-");
    }

    Stream six(server.url(QStringLiteral("/hop/5")));
    EXPECT_EQ(collect(*six.read(0, 1000)).error, errorOf(Code::redirectToNonExistentLocation));

    Stream elsewhere(server.url(QStringLiteral("/elsewhere")));
    EXPECT_EQ(collect(*elsewhere.read(0, 1000)).error, errorOf(Code::redirectToNonExistentLocation));
    EXPECT_EQ(other.requestCount(), 0);
}

TEST(ProgressiveAudioLoader, FollowsEveryRedirectStatusAndNoOtherThreeHundredStatus)
{
    // Every answer carries a Location to the song: only a redirect status
    // leads there; any other ends the stream as a bad response.
    LoopbackServer server = httpServer();
    server.route("/song.mp3", responses::rangedBytes(resource));
    for (const auto& c : ferrotune::testing::redirectStatusCases) {
        SCOPED_TRACE(c.status);
        server.route("/moved",
                     responses::status(c.status, {}, {{"Location", "/song.mp3"}, {"Content-Type", "audio/mpeg"}}));
        const int before = server.requestCount();
        Stream stream(server.url(QStringLiteral("/moved")));
        const Outcome outcome = collect(*stream.read(0, 1000));
        EXPECT_TRUE(outcome.finished);
        if (c.followed) {
            EXPECT_FALSE(outcome.error.has_value());
            EXPECT_EQ(outcome.data, resource.first(1000));
        } else {
            EXPECT_EQ(outcome.error, errorOf(Code::badServerResponse));
        }
        const QList<ReceivedRequest> requests = server.requests();
        std::string paths;
        for (qsizetype i = before; i < requests.size(); ++i) {
            paths += (paths.empty() ? "" : " ") + requests.at(i).path().toStdString();
        }
        EXPECT_EQ(paths, c.followed ? "/moved /song.mp3" : "/moved");
    }
}

TEST(ProgressiveAudioLoader, AnHttpsStreamFollowsRedirectsOverHttpsOnlyAndNeverToHttp)
{
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration::setDefaultConfiguration(LoopbackServer::trustingConfiguration());
    LoopbackServer secure;
    secure.route("/song.mp3", responses::rangedBytes(resource));
    secure.route("/same", responses::redirect("/song.mp3"));
    secure.route("/down", responses::redirect("http://" + secure.host().toLatin1() + "/song.mp3"));

    Stream same(secure.url(QStringLiteral("/same")));
    EXPECT_EQ(collect(*same.read(0, 1000)).data, resource.first(1000));
    Stream down(secure.url(QStringLiteral("/down")));
    EXPECT_EQ(collect(*down.read(0, 1000)).error, errorOf(Code::redirectToNonExistentLocation));
    EXPECT_EQ(secure.requestCount(), 3);
    QSslConfiguration::setDefaultConfiguration(saved);
}

TEST(ProgressiveAudioLoader, SixteenReadsAtMostAndCancellingFailsThemAll)
{
    LoopbackServer server = httpServer();
    server.setHandler(responses::rangedBytes(resource, {.releasedUpTo = gate(0)}));
    auto item = ProgressiveAudioAsset::item(server.url(QStringLiteral("/song.mp3")));
    auto loader = std::dynamic_pointer_cast<ProgressiveAudioLoader>(item->asset()->resourceLoaderDelegate());
    ASSERT_TRUE(loader);

    std::vector<std::shared_ptr<MediaLoadingRequest>> reads;
    for (int i = 0; i < 17; ++i) {
        reads.push_back(std::make_shared<MediaLoadingRequest>(
            false, MediaLoadingRequest::DataRequest{i * 1000, 100, false}));
        loader->shouldWaitForLoadingOfRequestedResource(reads.back());
    }
    loader->queue().sync([] {});
    EXPECT_EQ(collect(*reads[16], 2s).error, errorOf(Code::resourceUnavailable));
    for (int i = 0; i < 16; ++i) {
        EXPECT_FALSE(reads[i]->isFinished()) << i;
    }

    ProgressiveAudioAsset::cancelLoading(item->asset());
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(collect(*reads[i], 2s).error, errorOf(Code::cancelled)) << i;
    }
    EXPECT_TRUE(item->asset()->isLoadingCancelled());
    EXPECT_EQ(loader->failure(), URLError(Code::cancelled));
    auto later = std::make_shared<MediaLoadingRequest>(true, std::nullopt);
    loader->shouldWaitForLoadingOfRequestedResource(later);
    EXPECT_EQ(collect(*later, 2s).error, errorOf(Code::cancelled));
}

TEST(ProgressiveAudioLoader, CancellingReturnsWhileTheQueueIsBusyAndNothingIsAnsweredAfterIt)
{
    auto released = gate(100000);
    LoopbackServer server = httpServer();
    server.setHandler(responses::rangedBytes(resource, {.releasedUpTo = released}));
    Stream stream(server.url(QStringLiteral("/song.mp3")));
    // The file's start is kept in memory once it came: a read of it is answered from there.
    EXPECT_EQ(collect(*stream.read(0, 1000)).data, resource.first(1000));
    auto waiting = stream.read(0, 600000);
    ASSERT_TRUE(waitUntil([&] { return waiting->currentOffset() >= 100000; }));

    // A job holds the loaders' queue until it is let go (or, should the
    // cancel wait for the queue, until its time runs out).
    std::promise<void> letGo;
    std::atomic<bool> heldJobEnded{false};
    std::atomic<bool> heldJobTimedOut{false};
    stream.loader->queue().async([future = letGo.get_future().share(), &heldJobEnded, &heldJobTimedOut] {
        heldJobTimedOut = future.wait_for(10s) == std::future_status::timeout;
        heldJobEnded = true;
    });
    // Handed over before the cancel, taken up only after it: it must not be
    // served from the kept start.
    auto early = stream.read(0, 1000);
    *released = resource.size();
    stream.loader->cancel();
    const bool returnedWhileHeld = !heldJobEnded.load();
    const std::int64_t answeredAtCancel = waiting->currentOffset();
    letGo.set_value();
    stream.settle();

    EXPECT_TRUE(returnedWhileHeld);
    EXPECT_FALSE(heldJobTimedOut.load());
    const Outcome earlyOutcome = collect(*early, 2s);
    EXPECT_EQ(earlyOutcome.error, errorOf(Code::cancelled));
    EXPECT_TRUE(earlyOutcome.data.isEmpty());
    EXPECT_EQ(collect(*waiting, 2s).error, errorOf(Code::cancelled));
    EXPECT_EQ(waiting->currentOffset(), answeredAtCancel);
    EXPECT_EQ(stream.loader->failure(), URLError(Code::cancelled));
}

TEST(ProgressiveAudioLoader, AStreamedItemLetGoWhileTheQueueIsBusyEndsItsLoaderThereWithoutWaiting)
{
    Exchanges exchanges;
    LoopbackServer server = httpServer();
    server.setHandler(exchanges.wrap(responses::rangedBytes(resource, {.releasedUpTo = gate(1000)})));
    auto item = ProgressiveAudioAsset::item(server.url(QStringLiteral("/song.mp3")));
    auto loader = std::dynamic_pointer_cast<ProgressiveAudioLoader>(item->asset()->resourceLoaderDelegate());
    ASSERT_TRUE(loader);
    auto read = std::make_shared<MediaLoadingRequest>(false, MediaLoadingRequest::DataRequest{0, 500000, false});
    loader->shouldWaitForLoadingOfRequestedResource(read);
    ASSERT_TRUE(waitUntil([&] { return read->currentOffset() >= 1000; }));
    ASSERT_EQ(exchanges.seen.size(), 1u);
    ASSERT_TRUE(exchanges.seen[0]->isConnected());

    SerialQueue& queue = loader->queue();
    std::promise<void> letGo;
    std::atomic<bool> heldJobEnded{false};
    std::atomic<bool> heldJobTimedOut{false};
    queue.async([future = letGo.get_future().share(), &heldJobEnded, &heldJobTimedOut] {
        heldJobTimedOut = future.wait_for(10s) == std::future_status::timeout;
        heldJobEnded = true;
    });
    // The last references go.
    loader.reset();
    item.reset();
    const bool returnedWhileHeld = !heldJobEnded.load();
    letGo.set_value();

    EXPECT_TRUE(returnedWhileHeld);
    // Once the queue is free the loader ends there: its transfer stops.
    EXPECT_TRUE(waitUntil([&] { return !exchanges.seen[0]->isConnected(); }));
    EXPECT_FALSE(heldJobTimedOut.load());
}

TEST(ProgressiveAudioLoader, AThirdFarReadWaitsUntilOneOfTwoBusyRunsIsFree)
{
    auto released = gate(0);
    LoopbackServer server = httpServer();
    server.setHandler(responses::rangedBytes(resource, {.releasedUpTo = released}));
    Stream stream(server.url(QStringLiteral("/song.mp3")));

    auto start = stream.read(0, 100);
    // Once the first response has told that ranges work (its body is held
    // back), a far read starts a second run.
    ASSERT_TRUE(waitUntil([&] { return stream.loader->transferSnapshot().firstResponseMS.has_value(); }));
    auto middle = stream.read(500000, 100);
    ASSERT_TRUE(waitForRequests(server, 2));
    auto end = stream.read(900000, 100);
    stream.settle();
    EXPECT_TRUE(staysUnanswered(*end));
    EXPECT_EQ(server.requestCount(), 2);

    // The middle read goes: its run is free, so it gives way to the far one.
    stream.drop(middle);
    ASSERT_TRUE(waitForRequests(server, 3));
    EXPECT_EQ(server.requests()[2].header("Range"), "bytes=900000-");
    *released = resource.size();
    EXPECT_EQ(collect(*end).data, resource.sliced(900000, 100));
    EXPECT_EQ(collect(*start).data, resource.first(100));
}
