#pragma once

// The start-up gate: the tray icon appears at once, while the heavy runtime
// preparation waits until after the first pass of the event loop, or runs at
// once when the user opens the panel first. Preparation runs at most once per
// process.
//
//   idle --start--> scheduled --(deferred body | prepareIfScheduled)--> preparing --> ready
//   any  --stop-->  stopped
//
// Main thread only.

#include <functional>
#include <memory>

namespace ferrotune {

class ApplicationStartup final : public std::enable_shared_from_this<ApplicationStartup> {
public:
    enum class State { idle, scheduled, preparing, ready, stopped };

    using Body = std::function<void()>;
    using Enqueue = std::function<void(Body)>;

    // The gate is shared so that the deferred body can hold it weakly.
    static std::shared_ptr<ApplicationStartup> create();

    State state() const noexcept { return state_; }

    // From idle: becomes scheduled, calls installEntry() at once, then hands
    // enqueue a body that, when it runs while the gate still exists and is
    // scheduled, becomes preparing, calls prepare() and becomes ready unless
    // prepare() moved the state itself. In any other state nothing happens.
    void start(const std::function<void()>& installEntry, const Enqueue& enqueue, std::function<void()> prepare);

    // The check of every entry that shows the panel: runs the preparation now
    // when it is still scheduled. True when the gate is ready afterwards, so
    // the caller may go on; false while idle, preparing (a re-entrant call)
    // or stopped.
    bool prepareIfScheduled();

    // Moves to stopped for good and answers the state before.
    State stop();

    // Runs body on the main thread after the first pass of the event loop:
    // a zero-time single-shot timer, then one more queued hop. Never runs
    // body inside this call.
    static void afterInitialUpdate(Body body);

private:
    ApplicationStartup() = default;
    void runPreparation();

    State state_ = State::idle;
    std::function<void()> prepare_;
};

const char* toRaw(ApplicationStartup::State state);

} // namespace ferrotune
