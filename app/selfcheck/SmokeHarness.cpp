#include <app/selfcheck/SmokeHarness.h>

#include <app/selfcheck/Logging.h>
#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/SmokeLog.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/async/Cancellation.h>
#include <runtime/support/Clock.h>
#include <runtime/support/Precondition.h>

#include <QThread>

#include <cstdio>

#include <unistd.h>

namespace ferrotune {

struct SmokeHarness::State {
    SmokeHarnessHooks hooks;
    Clock* clock;
    Scheduler* scheduler;
    QThread* thread = QThread::currentThread();
};

namespace {

void checkThread(const SmokeHarness::State& state)
{
    precondition(QThread::currentThread() == state.thread, "SmokeHarness used off its thread");
}

std::shared_ptr<SmokeHarness::State> lockedOrCancelled(const std::weak_ptr<SmokeHarness::State>& weak,
                                                       const std::stop_token& stop)
{
    throwIfCancelled(stop);
    auto state = weak.lock();
    if (!state) {
        throw CancellationError{};
    }
    return state;
}

QCoro::Task<void> pollUntil(std::weak_ptr<SmokeHarness::State> weak, QString label, double timeout,
                            std::function<bool()> condition, std::stop_token stop)
{
    const double start = lockedOrCancelled(weak, stop)->clock->uptime();
    for (;;) {
        Scheduler* scheduler = nullptr;
        {
            const auto state = lockedOrCancelled(weak, stop);
            if (state->hooks.checkHolds) {
                state->hooks.checkHolds(false);
            }
            if (condition()) {
                co_return;
            }
            if (state->hooks.transportFailure) {
                if (std::optional<QString> failure = state->hooks.transportFailure()) {
                    throw SmokeFailure::failed(*failure);
                }
            }
            if (start + timeout < state->clock->uptime()) {
                throw SmokeFailure::failed(QStringLiteral("timeout: ") + label);
            }
            scheduler = state->scheduler;
        }
        co_await sleepFor(SmokeHarness::pollInterval, stop, scheduler);
    }
}

void finishWith(const SmokeHarness::State& state, bool passed, const QString& message)
{
    smokeLog((passed ? QStringLiteral("PASS ") : QStringLiteral("FAIL ")) + message);
    // The result line is out; nothing below may keep the process from ending.
    const SmokeHarnessHooks& hooks = state.hooks;
    try {
        if (hooks.pause) {
            hooks.pause();
        }
    } catch (...) {
        qCWarning(lcAppSelfCheck) << "pausing at the end of a self-check failed";
    }
    try {
        if (hooks.flushFavorites) {
            hooks.flushFavorites();
        }
    } catch (...) {
        qCWarning(lcAppSelfCheck) << "writing the favourites at the end of a self-check failed";
    }
    const int status = passed ? 0 : 1;
    if (hooks.exitProcess) {
        hooks.exitProcess(status);
        return;
    }
    endSelfCheckProcess(status);
}

QCoro::Task<void> runScenario(std::weak_ptr<SmokeHarness::State> weak, SmokeHarness::Scenario scenario,
                              QString passMessage, std::stop_token stop)
{
    std::exception_ptr error;
    try {
        QCoro::Task<void> task = scenario(stop);
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    const auto state = weak.lock();
    if (!state) {
        co_return; // the application is gone: nothing left to finish
    }
    // A hold of the main thread over its limit fails the run even when found
    // only now; it came before any error the chain ended with, which it may
    // have caused, so it is the failure the run ends with.
    if (state->hooks.checkHolds) {
        try {
            state->hooks.checkHolds(true);
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (error) {
        finishWith(*state, false, smokeFailureMessage(error));
    } else {
        finishWith(*state, true, passMessage);
    }
}

} // namespace

SmokeHarness::SmokeHarness(SmokeHarnessHooks hooks) : state_(std::make_shared<State>())
{
    state_->clock = hooks.clock ? hooks.clock : &Clock::system();
    state_->scheduler = hooks.scheduler ? hooks.scheduler : &Scheduler::qt();
    state_->hooks = std::move(hooks);
}

SmokeHarness::~SmokeHarness() = default;

QCoro::Task<void> SmokeHarness::smokeWait(QString label, double timeout, std::function<bool()> condition,
                                          std::stop_token stop) const
{
    checkThread(*state_);
    return pollUntil(state_, std::move(label), timeout, std::move(condition), std::move(stop));
}

void SmokeHarness::finishSmoke(bool passed, const QString& message)
{
    checkThread(*state_);
    finishWith(*state_, passed, message);
}

void SmokeHarness::run(Scenario scenario, QString passMessage)
{
    checkThread(*state_);
    precondition(!scenario_.isRunning(), "a self-check scenario is already running");
    scenario_.start([weak = std::weak_ptr<State>(state_), scenario = std::move(scenario),
                     passMessage = std::move(passMessage)](std::stop_token stop) {
        return runScenario(weak, scenario, passMessage, std::move(stop));
    });
}

#ifdef FERROTUNE_COVERAGE_DUMP
extern "C" void __gcov_dump();
#endif

void endSelfCheckProcess(int status)
{
    std::fflush(stdout);
    // Every change so far written and synced (the process is ending: it may
    // wait), then no new write may start: every suite file stays whole.
    JsonFilePreferencesStore::flushAll();
    JsonFilePreferencesStore::holdWritesUntilExit();
#ifdef FERROTUNE_COVERAGE_DUMP
    // _exit skips the exit handlers, among them the one that writes a
    // coverage build's counts.
    __gcov_dump();
#endif
    ::_exit(status);
}

} // namespace ferrotune
