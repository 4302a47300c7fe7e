#pragma once

// A timer of the engine's classes on an injectable scheduler: one shot or
// repeating, at most one pending callback at a time, cancelled when stopped,
// restarted or destroyed. A repeating timer schedules its next tick before it
// runs the action, so the action may stop it (or destroy its owner).

#include <runtime/support/Clock.h>

#include <functional>
#include <optional>
#include <utility>

namespace ferrotune {

class EngineTimer {
public:
    explicit EngineTimer(Scheduler& scheduler) : scheduler_(scheduler) {}
    EngineTimer(const EngineTimer&) = delete;
    EngineTimer& operator=(const EngineTimer&) = delete;
    ~EngineTimer() { stop(); }

    void startOnce(double delay, std::function<void()> action)
    {
        stop();
        action_ = std::move(action);
        pending_ = scheduler_.schedule(delay, [this] {
            pending_.reset();
            auto action = std::exchange(action_, nullptr);
            action();
        });
    }

    void startRepeating(double interval, std::function<void()> action)
    {
        stop();
        action_ = std::move(action);
        interval_ = interval;
        scheduleTick();
    }

    void stop()
    {
        if (pending_) {
            scheduler_.cancel(*pending_);
            pending_.reset();
        }
        action_ = nullptr;
    }

    bool isActive() const noexcept { return pending_.has_value(); }

private:
    void scheduleTick()
    {
        pending_ = scheduler_.schedule(interval_, [this] {
            scheduleTick();
            auto action = action_;
            action();
        });
    }

    Scheduler& scheduler_;
    std::optional<Scheduler::TimerId> pending_;
    std::function<void()> action_;
    double interval_ = 0;
};

} // namespace ferrotune
