// The progressive loader against a loopback HTTP server, driven directly with
// loading requests the way the media player sends them. Delayed checks run on
// a manual scheduler, advanced on the loader's queue.

#include <io/streaming/ProgressiveAudioLoader.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/TestSupport.h>

#include <QDir>
#include <QSslConfiguration>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace std::chrono_literals;
using Code = URLError::Code;

namespace {

QByteArray patternBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = char((i * 31 + i / 251) & 0xff);
    }
    return bytes;
}

const QByteArray resource = patternBytes(1024 * 1024);

struct Outcome {
    QByteArray data;
    std::optional<MediaError> error;
    bool finished = false;
};

// Collects a request's answer until it finishes or the time runs out (the
// server answers on this thread's event loop, which runs meanwhile).
Outcome collect(MediaLoadingRequest& request, std::chrono::milliseconds timeout = 10s)
{
    Outcome outcome;
    waitUntil(
        [&] {
            outcome.data += request.takeData(std::numeric_limits<std::int64_t>::max());
            return request.isFinished();
        },
        timeout);
    outcome.data += request.takeData(std::numeric_limits<std::int64_t>::max());
    outcome.error = request.error();
    outcome.finished = request.isFinished();
    return outcome;
}

// True when nothing answers the request for a while.
bool staysUnanswered(MediaLoadingRequest& request)
{
    drainEvents(50ms);
    return !request.isFinished() && request.takeData(1).isEmpty();
}

LoopbackServer httpServer()
{
    LoopbackServer::Options options;
    options.security = LoopbackServer::Security::http;
    return LoopbackServer(options);
}

std::shared_ptr<std::atomic<qint64>> gate(qint64 released) { return std::make_shared<std::atomic<qint64>>(released); }

// Keeps every exchange it hands on, to watch their connections.
struct Exchanges {
    Handler wrap(Handler handler)
    {
        return [this, handler](ExchangePtr exchange) {
            seen.push_back(exchange);
            handler(exchange);
        };
    }
    std::vector<ExchangePtr> seen;
};

MediaError errorOf(Code code) { return ProgressiveAudioLoader::mediaError(URLError(code)); }

// A loader on a manual clock for one address of a server.
struct Stream {
    explicit Stream(const QUrl& url) : loader(ProgressiveAudioLoader::create(url, clock, &scheduler)) {}

    std::shared_ptr<MediaLoadingRequest> contentInformation()
    {
        auto request = std::make_shared<MediaLoadingRequest>(true, std::nullopt);
        loader->shouldWaitForLoadingOfRequestedResource(request);
        return request;
    }

    std::shared_ptr<MediaLoadingRequest> read(std::int64_t offset, std::int64_t length)
    {
        auto request =
            std::make_shared<MediaLoadingRequest>(false, MediaLoadingRequest::DataRequest{offset, length, false});
        loader->shouldWaitForLoadingOfRequestedResource(request);
        return request;
    }

    std::shared_ptr<MediaLoadingRequest> readToEnd(std::int64_t offset)
    {
        auto request = std::make_shared<MediaLoadingRequest>(
            false, MediaLoadingRequest::DataRequest{offset, std::numeric_limits<std::int64_t>::max() - offset, true});
        loader->shouldWaitForLoadingOfRequestedResource(request);
        return request;
    }

    void drop(const std::shared_ptr<MediaLoadingRequest>& request)
    {
        request->cancel();
        loader->didCancel(request);
    }

    // Lets everything already handed to the loader happen.
    void settle() { loader->queue().sync([] {}); }

    void advance(double seconds)
    {
        loader->queue().sync([&] { scheduler.advance(seconds); });
    }

    ManualClock clock;
    ManualScheduler scheduler{clock};
    std::shared_ptr<ProgressiveAudioLoader> loader;
};

// The first byte a request's "Range: bytes=N-" asks for, or -1.
std::int64_t rangeOf(const ReceivedRequest& request)
{
    const QByteArray range = request.header("Range");
    return range.startsWith("bytes=") ? range.mid(6, range.indexOf('-') - 6).toLongLong() : -1;
}

bool waitForRequests(const LoopbackServer& server, int count)
{
    return waitUntil([&] { return server.requestCount() >= count; });
}

} // namespace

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
                   opening->currentOffset() >= taken + ProgressiveAudioLoader::readAheadLimit / 2;
        }));
        ASSERT_GT(opening->currentOffset(), ProgressiveAudioLoader::prefixLimit);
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
    QByteArray bare = resource;
    bare[0] = char(0xFF);
    bare[1] = char(0xFB);
    QByteArray tagged = bare;
    tagged.replace(0, 3, "ID3");
    const std::int64_t tail = bare.size() - ProgressiveAudioLoader::tailBytes;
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
        EXPECT_EQ(snapshot.receivedBytes, ProgressiveAudioLoader::tailBytes);
    }
}

// The end fetched ahead is only a head start: when it fails while no read
// waits on it the stream goes on, and a read of those bytes asks again. When
// a read waits on it, its failure ends the stream as any run's would.
TEST(ProgressiveAudioLoader, AFailedFetchOfTheEndAheadEndsTheStreamOnlyWhenAReadWaitsOnIt)
{
    QByteArray bare = resource;
    bare[0] = char(0xFF);
    bare[1] = char(0xFB);
    const std::int64_t tail = bare.size() - ProgressiveAudioLoader::tailBytes;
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
        Stream stream(server.url(QStringLiteral("/song.mp3")));
        ASSERT_TRUE(collect(*stream.contentInformation()).finished);
        ASSERT_TRUE(waitUntil([&] { return !held.empty(); }));
        std::shared_ptr<MediaLoadingRequest> waiting;
        if (readWaits) {
            waiting = stream.readToEnd(tail);
            stream.settle();
        }
        stream.advance(ProgressiveAudioLoader::sessionRequestTimeout + 1);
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
}

// Every stream's work runs on one thread with one network session, made with
// the first stream: a song's start makes no thread of its own.
TEST(ProgressiveAudioLoader, StreamsShareOneThreadSoAStartMakesNone)
{
    LoopbackServer server = httpServer();
    server.setHandler(responses::rangedBytes(resource));
    const QUrl url = server.url(QStringLiteral("/song.mp3"));
    const auto threads = [] {
        return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    {
        Stream first(url);
        ASSERT_EQ(collect(*first.read(0, 1000)).data, resource.first(1000));
    }
    const qsizetype before = threads();
    {
        Stream second(url);
        EXPECT_EQ(collect(*second.read(0, 1000)).data, resource.first(1000));
        EXPECT_EQ(threads(), before);
        Stream third(url);
        EXPECT_EQ(collect(*third.read(500000, 1000)).data, resource.sliced(500000, 1000));
        EXPECT_EQ(threads(), before);
    }
    EXPECT_EQ(threads(), before);
    EXPECT_EQ(server.requestCount(), 3);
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
    const std::int64_t limit = ProgressiveAudioLoader::readAheadLimit;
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
    const double timeout = ProgressiveAudioLoader::sessionRequestTimeout;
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
        ASSERT_TRUE(waitUntil([&] { return read->unreadBytes() >= ProgressiveAudioLoader::readAheadLimit; }));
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
