#include <runtime/support/Clock.h>

#include <QTimer>

#include <chrono>
#include <cmath>
#include <unordered_map>

namespace ferrotune {

double sanitizedDelay(double seconds) noexcept
{
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
}

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

double SystemClock::uptime() const
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

ManualClock::ManualClock(double uptime, QDateTime now) : uptime_(uptime), now_(std::move(now)) {}

void ManualClock::advance(double seconds)
{
    const double step = sanitizedDelay(seconds);
    uptime_ += step;
    now_ = now_.addMSecs(static_cast<qint64>(std::llround(step * 1000.0)));
}

struct QtScheduler::Impl {
    std::unordered_map<TimerId, QTimer*> timers;
    TimerId nextId = 1;
};

QtScheduler::QtScheduler() : impl_(std::make_unique<Impl>()) {}

QtScheduler::~QtScheduler()
{
    // Stopped first: a timer that already fired must not reach this scheduler
    // before its deferred deletion.
    for (auto& [id, timer] : impl_->timers) {
        timer->stop();
        timer->deleteLater();
    }
}

Scheduler::TimerId QtScheduler::schedule(double delaySeconds, std::function<void()> callback)
{
    const TimerId id = impl_->nextId++;
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, callback = std::move(callback)] {
        impl_->timers.erase(id);
        timer->deleteLater();
        callback();
    });
    impl_->timers.emplace(id, timer);
    const double ms = std::min(sanitizedDelay(delaySeconds) * 1000.0, double(std::numeric_limits<int>::max()));
    timer->start(static_cast<int>(std::ceil(ms)));
    return id;
}

void QtScheduler::cancel(TimerId id)
{
    auto it = impl_->timers.find(id);
    if (it == impl_->timers.end()) {
        return;
    }
    it->second->stop();
    it->second->deleteLater();
    impl_->timers.erase(it);
}

Scheduler& Scheduler::qt()
{
    thread_local QtScheduler scheduler;
    return scheduler;
}

Scheduler::TimerId ManualScheduler::schedule(double delaySeconds, std::function<void()> callback)
{
    const TimerId id = nextId_++;
    pending_.emplace(Key{clock_.uptime() + sanitizedDelay(delaySeconds), id}, std::move(callback));
    return id;
}

void ManualScheduler::cancel(TimerId id)
{
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->first.id == id) {
            pending_.erase(it);
            return;
        }
    }
}

void ManualScheduler::advance(double seconds)
{
    const double end = clock_.uptime() + sanitizedDelay(seconds);
    while (!pending_.empty() && pending_.begin()->first.due <= end) {
        auto node = pending_.extract(pending_.begin());
        clock_.advance(node.key().due - clock_.uptime());
        node.mapped()();
    }
    clock_.advance(end - clock_.uptime());
}

} // namespace ferrotune
