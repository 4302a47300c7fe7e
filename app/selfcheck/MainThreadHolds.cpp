/*
 * Samples one thread's kernel state and folds the samples into holds. A sampler thread reads three
 * files per look, parses them into a ThreadLook and feeds a tracker that only it touches. After
 * each look it publishes the result under a mutex: a hold that ended and is long enough joins a
 * list, and the one going on is copied out for readers. The watch ends on a stop request or at the
 * first look that fails.
 */
#include <app/selfcheck/MainThreadHolds.h>

#include <app/selfcheck/MainThreadWait.h>
#include <app/selfcheck/SuiteSupport.h>

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <unistd.h>
#include <utility>

namespace ferrotune {
namespace {

// The kinds a hold names: its three most frequent.
constexpr int namedKinds = 3;

QString kindsText(const std::map<QByteArray, int>& kinds)
{
    std::vector<std::pair<QByteArray, int>> sorted(kinds.begin(), kinds.end());
    // The map yields kinds in key order and the stable sort keeps it for ties, so equal counts
    // always give the same text: D twice, R five times and S:x twice give "R,D,S:x".
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList names;
    for (std::size_t i = 0; i < sorted.size() && i < std::size_t(namedKinds); ++i) {
        names << QString::fromLatin1(sorted[i].first);
    }
    return names.join(QLatin1Char(','));
}

QByteArray kindOf(const ThreadLook& look)
{
    if (look.state != 'S') {
        return QByteArray(1, look.state);
    }
    return QByteArrayLiteral("S:") + (look.waitChannel.isEmpty() ? QByteArrayLiteral("?") : look.waitChannel);
}

} // namespace

std::optional<ThreadLook> threadLookFromProc(const QByteArray& stat, const QByteArray& waitChannel,
                                             const QByteArray& schedstat)
{
    // "<tid> (<name>) <state> …": the name may hold spaces and parentheses,
    // so the state follows the last ")".
    const qsizetype close = stat.lastIndexOf(')');
    // Both the space and a character after it must be there before the state is read. In "7 (a) b)
    // S 1" the last ")" leads to S.
    if (close < 0 || close + 2 >= stat.size() || stat.at(close + 1) != ' ') {
        return std::nullopt;
    }
    const char state = stat.at(close + 2);
    if (state < 'A' || state > 'Z') {
        return std::nullopt;
    }
    const std::optional<double> wait = runQueueWaitFromSchedstat(schedstat);
    if (!wait) {
        return std::nullopt;
    }
    return ThreadLook{state, waitChannel.trimmed(), *wait};
}

bool idleInPoll(const ThreadLook& look)
{
    if (look.state != 'S') {
        return false;
    }
    for (const char* idle : {"poll", "select", "epoll"}) {
        // A substring match, as kernel function names vary: "ep_poll" and "do_sys_poll" both
        // count. An empty channel matches nothing, so such a sleep counts as a hold.
        if (look.waitChannel.contains(idle)) {
            return true;
        }
    }
    return false;
}

// Looks must come in time order. Idle at 1.000, R at 1.001 and 1.002, idle at 1.003 gives one hold
// from 1.001 to 1.003, a span of 0.002 s, with R counted twice.
std::optional<MainThreadHold> HoldTracker::look(double at, const ThreadLook& look)
{
    if (idleInPoll(look)) {
        if (!current_) {
            return std::nullopt;
        }
        MainThreadHold ended = *current_;
        ended.end = at;
        ended.waitAtEnd = look.runQueueWait;
        ended.kinds = kindsText(kinds_);
        current_.reset();
        // Without this the next hold would inherit these counts; the text above has to be built
        // first.
        kinds_.clear();
        return ended;
    }
    if (!current_) {
        current_ = MainThreadHold{at, at, look.runQueueWait, look.runQueueWait, {}};
    }
    current_->end = at;
    current_->waitAtEnd = look.runQueueWait;
    ++kinds_[kindOf(look)];
    return std::nullopt;
}

std::optional<MainThreadHold> HoldTracker::current() const
{
    if (!current_) {
        return std::nullopt;
    }
    MainThreadHold hold = *current_;
    hold.kinds = kindsText(kinds_);
    return hold;
}

QByteArray taskFolder(pid_t process, pid_t thread)
{
    return QByteArrayLiteral("/proc/") + QByteArray::number(qint64(process)) + QByteArrayLiteral("/task/") +
           QByteArray::number(qint64(thread)) + QByteArrayLiteral("/");
}

QByteArray ownMainThreadFolder()
{
    return QByteArrayLiteral("/proc/self/task/") + QByteArray::number(qint64(::getpid())) + QByteArrayLiteral("/");
}

// The sampler is the last member declared, so everything it reads is constructed before its thread
// starts.
MainThreadHoldMeter::MainThreadHoldMeter(QByteArray folder, double keepAtLeast, double interval)
    : folder_(std::move(folder)), keepAtLeast_(keepAtLeast), interval_(interval),
      sampler_([this](const std::stop_token& stop) { sample(stop); })
{
}

MainThreadHoldMeter::~MainThreadHoldMeter()
{
    stop();
}

// Returns once the sampler has queued its last hold, which can take one pause, since the sleep is
// not interrupted. A second call does nothing.
void MainThreadHoldMeter::stop()
{
    if (sampler_.joinable()) {
        sampler_.request_stop();
        sampler_.join();
    }
}

std::vector<MainThreadHold> MainThreadHoldMeter::takeEnded()
{
    const std::lock_guard lock(mutex_);
    return std::exchange(ended_, {});
}

std::optional<MainThreadHold> MainThreadHoldMeter::current() const
{
    const std::lock_guard lock(mutex_);
    return current_;
}

void MainThreadHoldMeter::sample(const std::stop_token& stop)
{
    const QByteArray statPath = folder_ + "stat";
    const QByteArray waitChannelPath = folder_ + "wchan";
    const QByteArray schedstatPath = folder_ + "schedstat";
    const auto pause = std::chrono::duration<double>(interval_);
    HoldTracker tracker;
    while (!stop.stop_requested()) {
        const std::optional<ThreadLook> look =
            threadLookFromProc(readProcFile(statPath), readProcFile(waitChannelPath), readProcFile(schedstatPath));
        // The clock after the files: the look describes the thread at latest
        // at this moment.
        const double at = systemUptime();
        // A thread that ended reads as a zombie until its process is reaped.
        if (!look || look->state == 'Z' || look->state == 'X') {
            gone_ = true;
            break;
        }
        ++looks_;
        const std::optional<MainThreadHold> ended = tracker.look(at, *look);
        {
            const std::lock_guard lock(mutex_);
            if (ended && ended->span() >= keepAtLeast_) {
                ended_.push_back(*ended);
            }
            current_ = tracker.current();
        }
        std::this_thread::sleep_for(pause);
    }
    // A hold the thread was in when the watch stopped ends with the watch.
    const std::lock_guard lock(mutex_);
    // Its end is the last good look, not the moment of stopping.
    if (current_ && current_->span() >= keepAtLeast_) {
        ended_.push_back(*current_);
    }
    current_.reset();
}

} // namespace ferrotune
