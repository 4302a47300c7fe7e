#pragma once

// Shared by the loader's own sources only: the state of one ranged request
// (a run), the reading of a response head, the worker all loaders share and
// the network session each one makes.

#include <io/streaming/ProgressiveAudioLoader.h>

#include <QByteArrayView>

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace ferrotune {

struct ProgressiveAudioLoader::Run {
    int id = 0;
    std::int64_t requestedOffset = 0;
    std::int64_t start = 0;
    std::int64_t next = 0;
    std::optional<ProgressiveAudioResponse> response;
    int redirects = 0;
    // The first bytes the run took, up to prefixLimit of them.
    QByteArray prefix;
    // The last bytes the run took, ending at next: whole pieces, at least
    // recentLimit bytes of them (fewer only when the run took fewer).
    std::deque<Chunk> recent;
    std::int64_t recentBytes = 0;
    QNetworkReply* task = nullptr;
    bool headSeen = false;
    // The transfer completed; the bytes it left with the reply are still
    // being taken.
    bool transferEnded = false;
    bool reapCheckPending = false;
    // Fetches the file's end ahead of any read: takes its bytes without one,
    // and is not reaped while it does.
    bool fetchesAhead = false;
    std::optional<Scheduler::TimerId> resourceTimer;
    // Fires when the transfer brought nothing (no answer head, no body
    // bytes) for the request time-out while the run wanted bytes.
    std::optional<Scheduler::TimerId> idleTimer;

    // Keeps bytes the run took at next (which it does not move).
    void keep(const QByteArray& data);
    // The kept bytes that hold offset, from offset on; empty when none do.
    QByteArrayView keptFrom(std::int64_t offset) const;
};

namespace progressiveaudio {

inline constexpr std::int64_t largestOffset = std::numeric_limits<std::int64_t>::max();

// A decimal number of digits only, as a signed 64-bit value.
std::optional<std::int64_t> decimal(QByteArrayView text);

bool isRedirectStatus(int status);

// The parts of the reply's head its response is judged by.
ProgressiveAudioResponseHead headOf(QNetworkReply& reply);

// The thread every loader does its work on. One while the program streams: a
// thread made and ended for every song made the allocator hand each start
// fresh memory, and the player's first reads paid for it.
class Worker {
public:
    // Made with the first loader; let go when the application object goes,
    // and ended once the last loader holding it has gone too.
    static std::shared_ptr<Worker> shared();

    Worker();
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    SerialQueue& queue() noexcept { return queue_; }

private:
    SerialQueue queue_;
};

// A network session for one loader: no cookies, redirects left to the
// loader, replies deleted by their owner. Made on the worker's queue.
QNetworkAccessManager* makeSession();

} // namespace progressiveaudio

} // namespace ferrotune
