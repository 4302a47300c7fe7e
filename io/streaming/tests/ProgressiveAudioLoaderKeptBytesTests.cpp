// The bytes the progressive loader keeps and fetches ahead, so a player that
// looks at a file's end and comes back asks the server for nothing again.

#include "LoaderFixture.h"

#include <gtest/gtest.h>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace ferrotune::testing::loaderfixture;
using namespace std::chrono_literals;

TEST(ProgressiveAudioLoader, KeptBytesServeReadsWithoutNewRequestsAfterTheRunIsReaped)
{
    auto released = gate(300000);
    Exchanges exchanges;
    LoopbackServer server = httpServer();
    server.setHandler(exchanges.wrap(responses::rangedBytes(resource, {.releasedUpTo = released})));
    Stream stream(server.url(QStringLiteral("/song.mp3")));

    auto first = stream.read(0, 300000);
    EXPECT_EQ(collect(*first).data, resource.first(300000));
    ASSERT_EQ(exchanges.seen.size(), 1u);
    // Nothing wants the run now: it is stopped a quarter of a second later.
    stream.advance(0.2);
    drainEvents(50ms);
    EXPECT_TRUE(exchanges.seen[0]->isConnected());
    stream.advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return !exchanges.seen[0]->isConnected(); }));

    const Outcome again = collect(*stream.read(1000, 200000));
    EXPECT_TRUE(again.finished);
    EXPECT_EQ(again.data, resource.sliced(1000, 200000));
    EXPECT_EQ(server.requestCount(), 1);

    // Past the kept first 256 KiB, within the last bytes the run took.
    EXPECT_EQ(collect(*stream.read(270000, 1000)).data, resource.sliced(270000, 1000));
    EXPECT_EQ(server.requestCount(), 1);

    // Past everything kept a new run starts where the read begins.
    *released = resource.size();
    const Outcome beyond = collect(*stream.read(310000, 1000));
    EXPECT_EQ(beyond.data, resource.sliced(310000, 1000));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[1].header("Range"), "bytes=310000-");
}

// The player's opening, as recorded: it reads from the start (and the loader
// answers ahead of it), looks at the last 128 bytes for tags, then reads from
// the start again. What the first run took is all still kept: no request
// fetches the start a second time.
TEST(ProgressiveAudioLoader, APlayerThatLooksAtTheEndAndComesBackFindsTheStartKept)
{
    const QByteArray large = patternBytes(4 * 1024 * 1024);
    const std::int64_t tail = large.size() - 128;
    // Bytes the player takes before it looks at the end; the loader answers
    // up to readAheadLimit more, past the kept first 256 KiB.
    for (const std::int64_t taken : {std::int64_t{259072}, std::int64_t{380000}}) {
        SCOPED_TRACE(taken);
        LoopbackServer server = httpServer();
        server.setHandler(responses::rangedBytes(large));
        Stream stream(server.url(QStringLiteral("/song.mp3")));
        ASSERT_TRUE(collect(*stream.contentInformation()).finished);

        auto opening = stream.readToEnd(0);
        QByteArray data;
        ASSERT_TRUE(waitUntil([&] {
            data += opening->takeData(taken - data.size());
            return data.size() == taken &&
                   opening->currentOffset() >= taken + 65536;
        }));
        ASSERT_GT(opening->currentOffset(), 262144);
        stream.drop(opening);
        const Outcome tags = collect(*stream.readToEnd(tail));
        EXPECT_EQ(tags.data, large.sliced(tail));

        auto again = stream.readToEnd(0);
        QByteArray second;
        ASSERT_TRUE(waitUntil([&] {
            second += again->takeData(std::numeric_limits<std::int64_t>::max());
            return second.size() >= 600000;
        }));
        EXPECT_TRUE(second == large.first(second.size()));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[0].header("Range"), "bytes=0-");
        EXPECT_EQ(requests[1].header("Range"), "bytes=" + QByteArray::number(tail) + "-");
        EXPECT_EQ(stream.loader->transferSnapshot().requests, 2);
    }
}

// A file that starts straight with audio frames has no tag at its start: the
// player will look for one in its last bytes before it plays. They are asked
// for as soon as the first bytes show it, before any read wants them.
TEST(ProgressiveAudioLoader, TheEndOfAFileStartingWithAudioFramesIsFetchedAsSoonAsItsStartArrives)
{
    const QByteArray bare = framesFirst();
    QByteArray tagged = bare;
    tagged.replace(0, 3, "ID3");
    const std::int64_t tail = bare.size() - 128;
    const struct {
        const char* name;
        QByteArray bytes;
        bool honourRanges;
        bool fetchesEnd;
    } cases[] = {
        {"audio frames first", bare, true, true},
        {"tag first", tagged, true, false},
        {"no ranges", bare, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server = httpServer();
        server.setHandler(responses::rangedBytes(c.bytes, {.honourRanges = c.honourRanges}));
        Stream stream(server.url(QStringLiteral("/song.mp3")));
        ASSERT_TRUE(collect(*stream.contentInformation()).finished);
        if (!c.fetchesEnd) {
            EXPECT_EQ(collect(*stream.read(0, 1000)).data, c.bytes.first(1000));
            drainEvents(50ms);
            EXPECT_EQ(server.requestCount(), 1);
            continue;
        }
        ASSERT_TRUE(waitForRequests(server, 2));
        EXPECT_EQ(server.requests()[1].header("Range"), "bytes=" + QByteArray::number(tail) + "-");
        const Outcome end = collect(*stream.readToEnd(tail));
        EXPECT_TRUE(end.finished);
        EXPECT_EQ(end.data, c.bytes.sliced(tail));
        EXPECT_EQ(server.requestCount(), 2);
        const auto snapshot = stream.loader->transferSnapshot();
        EXPECT_EQ(snapshot.requests, 2);
        EXPECT_EQ(snapshot.receivedBytes, 128);
    }
}

// An answer for the end that brought its last byte but keeps its connection
// open (no length announced, its end held back) has all it was asked for: no
// time-out ends it, and a read of the end later finds its bytes kept.
TEST(ProgressiveAudioLoader, TheEndFetchedAheadStaysKeptWhileItsAnswerStaysOpenAfterItsLastByte)
{
    const QByteArray bare = framesFirst();
    const std::int64_t tail = bare.size() - 128;
    LogCapture log;
    std::vector<ExchangePtr> open;
    const Handler ranged = responses::rangedBytes(bare);
    LoopbackServer server = httpServer();
    server.setHandler([&](ExchangePtr exchange) {
        if (!open.empty() || rangeOf(exchange->request()) != tail) {
            ranged(exchange);
            return;
        }
        open.push_back(exchange);
        exchange->writeHead(206, {{"Content-Type", "audio/mpeg"},
                                  {"Content-Range", "bytes " + QByteArray::number(tail) + "-" +
                                                        QByteArray::number(bare.size() - 1) + "/" +
                                                        QByteArray::number(bare.size())}});
        exchange->writeBody(bare.sliced(tail));
    });
    Stream stream(server.url(QStringLiteral("/song.mp3")));
    ASSERT_TRUE(collect(*stream.contentInformation()).finished);
    ASSERT_TRUE(waitUntil([&] { return stream.loader->transferSnapshot().receivedBytes == 128; }));

    stream.advance(16); // past the 15-second time-out
    drainEvents(50ms);
    EXPECT_TRUE(open[0]->isConnected());
    const Outcome end = collect(*stream.readToEnd(tail));
    EXPECT_TRUE(end.finished);
    EXPECT_FALSE(end.error.has_value());
    EXPECT_EQ(end.data, bare.sliced(tail));
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_FALSE(stream.loader->failure().has_value());
    EXPECT_TRUE(LogCapture::lines().filter(QStringLiteral("early fetch of the end")).isEmpty());
}

// The end fetched ahead is only a head start: when it fails while no read
// waits on it the stream goes on, and a read of those bytes asks again. When
// a read waits on it, its failure ends the stream as any run's would. Either
// failure is logged with the address but never its query, where a media
// service puts its signature.
TEST(ProgressiveAudioLoader, AFailedFetchOfTheEndAheadEndsTheStreamOnlyWhenAReadWaitsOnIt)
{
    const QByteArray bare = framesFirst();
    const std::int64_t tail = bare.size() - 128;
    LogCapture log;
    for (const bool readWaits : {false, true}) {
        SCOPED_TRACE(readWaits);
        // The first request for the end is never answered.
        std::vector<ExchangePtr> held;
        const Handler ranged = responses::rangedBytes(bare);
        LoopbackServer server = httpServer();
        server.setHandler([&](ExchangePtr exchange) {
            if (held.empty() && rangeOf(exchange->request()) == tail) {
                held.push_back(exchange);
            } else {
                ranged(exchange);
            }
        });
        Stream stream(server.url(QStringLiteral("/song.mp3?signature=s3cret-signature")));
        ASSERT_TRUE(collect(*stream.contentInformation()).finished);
        ASSERT_TRUE(waitUntil([&] { return !held.empty(); }));
        std::shared_ptr<MediaLoadingRequest> waiting;
        if (readWaits) {
            waiting = stream.readToEnd(tail);
            stream.settle();
        }
        stream.advance(16); // the 15-second time-out
        if (readWaits) {
            EXPECT_EQ(collect(*waiting).error, errorOf(Code::timedOut));
            EXPECT_EQ(stream.loader->failure(), URLError(Code::timedOut));
            continue;
        }
        EXPECT_FALSE(stream.loader->failure().has_value());
        EXPECT_EQ(collect(*stream.read(0, 1000)).data, bare.first(1000));
        const int before = server.requestCount();
        const Outcome end = collect(*stream.readToEnd(tail));
        EXPECT_EQ(end.data, bare.sliced(tail));
        EXPECT_FALSE(end.error.has_value());
        ASSERT_EQ(server.requestCount(), before + 1);
        EXPECT_EQ(rangeOf(server.requests().back()), tail);
    }
    const QStringList lines = LogCapture::lines();
    for (const char* road : {"early fetch of the end of http://", "stream of http://"}) {
        const QStringList logged = lines.filter(QString::fromLatin1(road));
        ASSERT_EQ(logged.size(), 1) << road;
        EXPECT_TRUE(logged[0].contains(QStringLiteral("/song.mp3"))) << logged[0].toStdString();
    }
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(QStringLiteral("s3cret-signature"))) << line.toStdString();
    }
}
