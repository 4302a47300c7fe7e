#include <runtime/support/Clock.h>

#include <QTimer>

#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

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

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

ManualClock::ManualClock(double uptime, QDateTime now) : uptime_(uptime), now_(std::move(now))
{
}

void ManualClock::advance(double seconds)
{
    const double step = sanitizedDelay(seconds);
    uptime_ += step;
    now_ = now_.addMSecs(static_cast<qint64>(std::llround(step * 1000.0)));
}

// Timers are kept and used again once they fired or were cancelled: a
// callback that schedules the next one, as an animation does for each frame,
// costs no new timer object and no deferred deletion.
struct QtScheduler::Impl {
    // A timer and what it runs; idle while id is 0.
    struct Slot {
        QTimer* timer = nullptr;
        TimerId id = 0;
        std::function<void()> callback;
    };

    // Takes the slot out of service and answers its callback.
    std::function<void()> release(Slot& slot)
    {
        active.erase(slot.id);
        slot.id = 0;
        idle.push_back(&slot);
        return std::exchange(slot.callback, nullptr);
    }

    std::vector<std::unique_ptr<Slot>> owned;
    std::vector<Slot*> idle;
    std::unordered_map<TimerId, Slot*> active;
    TimerId nextId = 1;
};

QtScheduler::QtScheduler() : impl_(std::make_unique<Impl>())
{
}

QtScheduler::~QtScheduler()
{
    // Stopped first: a timer that already fired must not reach this scheduler
    // before its deferred deletion. A callback still pending goes with its
    // timer, as it did when each timer held its own: what it holds (a
    // suspended task waiting for it, say) lives until the timer is deleted,
    // and stays reachable until then, also at exit, when the event loop that
    // would delete it has ended.
    for (const auto& slot : impl_->owned) {
        slot->timer->stop();
        QObject::disconnect(slot->timer, &QTimer::timeout, nullptr, nullptr);
        if (slot->callback) {
            QObject::connect(slot->timer, &QObject::destroyed, [pending = std::move(slot->callback)] {});
        }
        slot->timer->deleteLater();
    }
}

Scheduler::TimerId QtScheduler::schedule(double delaySeconds, std::function<void()> callback)
{
    const TimerId id = impl_->nextId++;
    if (impl_->idle.empty()) {
        auto slot = std::make_unique<Impl::Slot>();
        slot->timer = new QTimer;
        slot->timer->setSingleShot(true);
        slot->timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(slot->timer, &QTimer::timeout, slot->timer, [impl = impl_.get(), slot = slot.get()] {
            // The callback may schedule again, even on this very timer.
            const std::function<void()> run = impl->release(*slot);
            if (run) {
                run();
            }
        });
        impl_->idle.push_back(slot.get());
        impl_->owned.push_back(std::move(slot));
    }
    Impl::Slot* slot = impl_->idle.back();
    impl_->idle.pop_back();
    slot->id = id;
    slot->callback = std::move(callback);
    impl_->active.emplace(id, slot);
    const double ms = std::min(sanitizedDelay(delaySeconds) * 1000.0, double(std::numeric_limits<int>::max()));
    slot->timer->start(static_cast<int>(std::ceil(ms)));
    return id;
}

void QtScheduler::cancel(TimerId id)
{
    auto it = impl_->active.find(id);
    if (it == impl_->active.end()) {
        return;
    }
    it->second->timer->stop();
    impl_->release(*it->second);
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
