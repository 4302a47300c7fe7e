#pragma once

// What the progressive loader's tests share: a loader on a manual clock driven
// directly with loading requests the way the media player sends them, a
// loopback server's exchanges and the answers collected.

#include <io/streaming/ProgressiveAudioLoader.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/TestSupport.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune::testing::loaderfixture {

using namespace std::chrono_literals;
using Code = URLError::Code;

inline QByteArray patternBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = char((i * 31 + i / 251) & 0xff);
    }
    return bytes;
}

inline const QByteArray resource = patternBytes(1024 * 1024);

// The resource as a file that starts straight with audio frames (an MPEG
// frame's sync bytes, no leading tag): its end is fetched ahead.
inline QByteArray framesFirst()
{
    QByteArray bytes = resource;
    bytes[0] = char(0xFF);
    bytes[1] = char(0xFB);
    return bytes;
}

struct Outcome {
    QByteArray data;
    std::optional<MediaError> error;
    bool finished = false;
};

// Collects a request's answer until it finishes or the time runs out (the
// server answers on this thread's event loop, which runs meanwhile).
inline Outcome collect(MediaLoadingRequest& request, std::chrono::milliseconds timeout = 10s)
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
inline bool staysUnanswered(MediaLoadingRequest& request)
{
    drainEvents(50ms);
    return !request.isFinished() && request.takeData(1).isEmpty();
}

inline LoopbackServer httpServer()
{
    LoopbackServer::Options options;
    options.security = LoopbackServer::Security::http;
    return LoopbackServer(options);
}

inline std::shared_ptr<std::atomic<qint64>> gate(qint64 released) { return std::make_shared<std::atomic<qint64>>(released); }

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

inline MediaError errorOf(Code code) { return ProgressiveAudioLoader::mediaError(URLError(code)); }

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
inline std::int64_t rangeOf(const ReceivedRequest& request)
{
    const QByteArray range = request.header("Range");
    return range.startsWith("bytes=") ? range.mid(6, range.indexOf('-') - 6).toLongLong() : -1;
}

inline bool waitForRequests(const LoopbackServer& server, int count)
{
    return waitUntil([&] { return server.requestCount() >= count; });
}

} // namespace ferrotune::testing::loaderfixture
