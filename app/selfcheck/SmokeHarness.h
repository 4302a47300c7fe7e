#pragma once

// What every self-check scenario shares beyond the output line: the polling
// wait, the ending and the run of one scenario to its ending.
//
// Life cycle:
//   - smokeWait() polls its condition at once and then every 50 ms on the
//     scheduler, letting the event loop run in between; it ends when the
//     condition holds, fails on a hold of the main thread over its limit
//     (the checkHolds hook, before the condition), throws the transport's
//     failure text as soon as one is present (after the condition was
//     checked), throws "timeout: <label>"
//     once the time-out has passed, and throws CancellationError when stopped
//     or when the harness is gone;
//   - finishSmoke() writes "PASS " or "FAIL " + message, pauses through the
//     application's command path, waits for pending favourites to be written,
//     then ends the process with status 0 or 1 without the normal shutdown;
//   - run() starts one scenario; when it returns the harness finishes with
//     success and the given message, when it throws with failure and the
//     error's message (SmokeFailure's failed(…) form). Before the verdict
//     the main thread's holds are judged once more, the one going on
//     included: a hold over its limit fails the run, also in place of an
//     error that came after it. One run per harness.
//
// Main thread only. The hooks are the harness's whole view of the
// application; the defaults read no transport, pause nothing, flush nothing
// and end the process for real.

#include <runtime/async/Async.h>

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace ferrotune {

class Clock;
class Scheduler;

struct SmokeHarnessHooks {
    // The transport's failure text (Playback::failure()).
    std::function<std::optional<QString>()> transportFailure;
    // Sends the pause command through the application's command path.
    std::function<void()> pause;
    // Returns once every pending favourites write reached its store.
    std::function<void()> flushFavorites;
    // Judges the main thread's holds so far and throws the failure of one
    // the program held too long (SmokeHoldGuard); with `verdict` also the
    // hold going on, and then the watch ends. Called at every poll of a wait
    // and once before the verdict. Unset: no hold is judged.
    std::function<void(bool verdict)> checkHolds;
    // Ends the process with the status; unset: endSelfCheckProcess.
    std::function<void(int status)> exitProcess;
    // Unset: the system clock and the Qt scheduler.
    Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;
};

class SmokeHarness {
public:
    // The interval between two polls of a wait, in seconds.
    static constexpr double pollInterval = 0.05;

    explicit SmokeHarness(SmokeHarnessHooks hooks);
    ~SmokeHarness();
    SmokeHarness(const SmokeHarness&) = delete;
    SmokeHarness& operator=(const SmokeHarness&) = delete;

    // One wait of a scenario; timeout in seconds.
    QCoro::Task<void> smokeWait(QString label, double timeout, std::function<bool()> condition,
                                std::stop_token stop) const;

    // Ends the self-check. Returns only when exitProcess is a test's stand-in.
    void finishSmoke(bool passed, const QString& message);

    using Scenario = std::function<QCoro::Task<void>(std::stop_token)>;
    // Runs the scenario, then finishes with passMessage or the failure.
    void run(Scenario scenario, QString passMessage);
    bool isRunning() const { return scenario_.isRunning(); }

    struct State;

private:
    std::shared_ptr<State> state_;
    TaskHandle scenario_;
};

// Ends the process at once with the status: standard output flushed, no
// preference write left half-done, no exit handlers and no shutdown steps.
[[noreturn]] void endSelfCheckProcess(int status);

} // namespace ferrotune
