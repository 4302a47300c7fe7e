/*
 * Runs a move to another song as a cancellable coroutine and guards its result with serials.
 * startNavigation clears away earlier work, freezes the rules in a Task and starts run, which uses
 * a ready plan or awaits the navigator and then hands the plan on through applyPlan. Moves other
 * than previous also lock the reels and arm the watchdog. State lives in a shared Context, and
 * cancel is the common way back to an idle player for callers, new moves and failures.
 */
#include <app/listening/ListeningNavigation.h>

#include <app/engine/Playback.h>
#include <app/listening/Logging.h>
#include <app/texts/ListeningTexts.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/playback/PlaybackNavigator.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <core/service/LibraryService.h>
#include <runtime/errors/ErrorDescription.h>
#include <runtime/support/RandomSource.h>

namespace ferrotune {

// Held by shared_ptr so that the coroutine and the timer callbacks can keep weak references and
// notice when the owner is gone.
struct ListeningNavigation::Context : std::enable_shared_from_this<Context> {
    explicit Context(Sources sources) : s(std::move(sources)), watchdog(s.scheduler) {}
    Sources s;
    TaskHandle task;
    // A task runs (or its result is being handed to the reels).
    bool taskActive = false;
    // Identifies the current navigation. It is separate from state.randomSerial, which the
    // watchdog compares.
    std::uint64_t serial = 0;
    EngineTimer watchdog;

    void cancel(bool preserveEndedIntent);
    void endTask(std::uint64_t taskSerial)
    {
        // A task that was replaced must not clear the flag of its successor: if task 4 resumes
        // after a cancellation moved the serial to 5, nothing happens here.
        if (serial == taskSerial) {
            taskActive = false;
            links::call(s.links.updateControls);
        }
    }
};

namespace {

void lockWheels(PlayerWindowView& view, bool locked)
{
    for (WheelPicker* wheel : {view.groupWheel(), view.collectionWheel(), view.songWheel()}) {
        wheel->setInputLocked(locked);
    }
}

// The navigator's answer or the error it ended with.
struct PlanAnswer {
    std::optional<PlaybackNavigationPlan> plan;
    std::exception_ptr failure;
};

// Turns an exception into a value, so run can check whether the move still counts before it
// decides how to treat the failure. Afterwards either plan or failure is set.
QCoro::Task<PlanAnswer> answerOf(QCoro::Task<PlaybackNavigationPlan> task)
{
    PlanAnswer answer;
    try {
        answer.plan = co_await std::move(task);
    } catch (...) {
        answer.failure = std::current_exception();
    }
    co_return answer;
}

} // namespace

ListeningNavigation::ListeningNavigation(Sources sources) : context_(std::make_shared<Context>(std::move(sources))) {}

ListeningNavigation::~ListeningNavigation()
{
    context_->task.cancel();
}

bool ListeningNavigation::hasNavigationTask() const
{
    return context_->taskActive;
}

std::uint64_t ListeningNavigation::navigationSerial() const
{
    return context_->serial;
}

void ListeningNavigation::stopWatchdog()
{
    context_->watchdog.stop();
}

bool ListeningNavigation::isWatchdogArmed() const
{
    return context_->watchdog.isActive();
}

// The current song is not compared, so a change of song alone does not void a plan. The favourites
// matter only under the favourites scope; under the full scope, toggling one leaves a plan valid.
// An unconfigured catalogue matches nothing.
bool ListeningNavigation::navigationPolicyMatches(const PlaybackNavigationContext& context) const
{
    const auto& s = context_->s;
    if (!s.catalog.isConfigured()) {
        return false;
    }
    const PlaybackNavigationContext now = s.facts.navigationContext();
    return now.providerID == context.providerID && now.boundary == context.boundary &&
           now.exclusions == context.exclusions && now.scope == context.scope &&
           now.randomStrategy == context.randomStrategy &&
           (now.scope != ListeningScope::favorites || now.favorites == context.favorites);
}

void ListeningNavigation::startNavigation(const PlaybackNavigation& navigation)
{
    auto& c = *context_;
    auto& s = c.s;
    auto& state = s.state;
    // Taken before any other work, so the transition timing includes the time spent on cancelling
    // and planning.
    const double started = s.clock.uptime();
    // A song that ends by itself must not move on during a preview or a pending request. Playback
    // pauses, and whatever is pending is left alone.
    if (navigation.isAutomatic() && (state.previewing || s.requests.isPending())) {
        s.playback.pauseTransport();
        return;
    }
    links::call(s.links.suspendSpeculativeMetadata);
    // Must be taken before the cancellation below, which can invalidate the audio preparation this
    // plan comes from.
    std::optional<PlaybackNavigationPlan> plan = s.takeNextAudioPlan ? s.takeNextAudioPlan(navigation) : std::nullopt;
    links::call(s.links.cancelPendingPlayback, plan.has_value());
    s.requests.cancel();
    // With true, playback that has ended is not paused, since a successor is about to be chosen.
    // The call also moves the serial, so task.serial has to be read after it.
    c.cancel(true);

    Task task;
    task.context = s.facts.navigationContext();
    task.serial = c.serial;
    task.plan = std::move(plan);
    task.navigation = navigation;
    task.started = started;
    if (!navigation.isPrevious()) {
        beginRandomMove();
        // A prepared random selection is taken only when no plan exists and the whole catalogue is
        // in scope. The current song is passed as the one to exclude.
        if (!task.plan && state.scope == ListeningScope::all) {
            std::optional<QString> excluding;
            if (task.context.current) {
                excluding = task.context.current->song.id();
            }
            task.preparedRandom = state.preparedRandom.take(
                excluding, task.context.providerID, task.context.boundary, s.now ? s.now() : QDateTime::currentDateTime(),
                task.context.exclusions, task.context.randomStrategy, s.navigator.freshness(task.context),
                s.random ? *s.random : RandomSource::system());
        }
    }
    // Set before the start, so that a task which finishes at once can still clear it through
    // endTask.
    c.taskActive = true;
    const std::weak_ptr<Context> weak = context_;
    c.task.start([weak, task](std::stop_token stop) { return run(weak, task, std::move(stop)); });
    links::call(s.links.updateControls);
}

void ListeningNavigation::beginRandomMove()
{
    auto& c = *context_;
    auto& state = c.s.state;
    state.isRandomizing = true;
    const std::uint64_t serial = ++state.randomSerial;
    lockWheels(c.s.view, true);
    links::call(c.s.links.updateControls);
    const std::weak_ptr<Context> weak = context_;
    c.watchdog.startOnce(watchdogDelay, [weak, serial] {
        const auto context = weak.lock();
        // The timer acts only for the move that armed it. If move 7 has ended and move 8 is
        // running, a callback holding 7 finds 8 and returns.
        if (!context || !context->s.state.isRandomizing || context->s.state.randomSerial != serial) {
            return;
        }
        qCInfo(lcAppListening) << "a random move did not finish in time";
        if (context->s.failRandom) {
            context->s.failRandom();
        }
    });
}

// Static, with its arguments by value: the coroutine frame owns them across the suspension and
// does not rely on the ListeningNavigation object.
QCoro::Task<void> ListeningNavigation::run(std::weak_ptr<Context> weak, Task task, std::stop_token stop)
{
    PlanAnswer answer;
    if (task.plan) {
        answer.plan = std::move(task.plan);
    } else {
        PlaybackNavigator* navigator = nullptr;
        // The strong reference ends with this block, so the context is not kept alive while the
        // planner is awaited. It is locked again afterwards.
        if (const auto context = weak.lock()) {
            navigator = &context->s.navigator;
        } else {
            co_return;
        }
        // The planner keeps its own state alive while it runs and ends with a
        // cancellation when the navigator goes away.
        auto asked = answerOf(navigator->plan(task.navigation, task.context, task.preparedRandom, stop));
        answer = co_await std::move(asked);
    }
    const auto context = weak.lock();
    if (!context) {
        co_return;
    }
    auto& s = context->s;
    const bool current = !stop.stop_requested() && context->serial == task.serial;
    if (answer.failure) {
        // Only a move that was cancelled or replaced ends quietly. A planner
        // that gave up on its own (a catalogue request cancelled under it)
        // while this move still counts is a failure the user must see, or
        // the reels would stay locked until the watchdog.
        if (!current) {
            context->endTask(task.serial);
            co_return;
        }
        planFailed(*context, task, answer.failure);
        co_return;
    }
    // Even a current answer is dropped if the rules changed during planning. When the policy link
    // is unset, this check is skipped.
    if (!current || !answer.plan || (s.links.navigationPolicyMatches && !s.links.navigationPolicyMatches(task.context))) {
        context->endTask(task.serial);
        co_return;
    }
    const PlaybackTransitionTiming timing(s.clock.uptime() - task.started);
    if (s.applyPlan) {
        s.applyPlan(*answer.plan, task.context, timing);
    }
    links::call(s.links.prepareMetadata);
    // Comes last, so hasNavigationTask stays true while the plan is handed over.
    context->endTask(task.serial);
}

void ListeningNavigation::planFailed(Context& context, const Task& task, const std::exception_ptr& error)
{
    // Frees the reels and moves the serial before anything is reported, which also makes a
    // separate endTask call unnecessary. With false, playback that has already ended is paused.
    context.cancel(false);
    const bool automatic = task.navigation.isAutomatic();
    try {
        // Rethrown to sort by type: a rejection goes to the command path's report, while anything
        // else is logged and shown with a retry.
        std::rethrow_exception(error);
    } catch (const PlaybackCommandRejection& rejection) {
        if (context.s.reportUnavailable) {
            context.s.reportUnavailable(rejection, automatic);
        }
        return;
    } catch (...) {
        qCWarning(lcAppListening) << "a navigation could not be planned:" << errorDescription(error);
    }
    selectionError(context, automatic,
                   task.navigation.isPrevious() ? PlaybackCommand::previous() : PlaybackCommand::next());
}

void ListeningNavigation::selectionError(Context& context, bool automatic, const PlaybackCommand& retry)
{
    auto& s = context.s;
    if (automatic) {
        s.playback.pauseTransport();
    }
    s.view.setStatusToolTip(texts::listening::cannotSwitchSong());
    s.view.setStatusIsError(true);
    s.view.renderPlayControl();
    const std::weak_ptr<Context> weak = context.weak_from_this();
    // The retry sends a fresh command in the same direction instead of reusing the failed task, so
    // it is planned under the rules in force when it is pressed.
    s.view.onRetry = [weak, retry] {
        if (const auto context = weak.lock()) {
            links::call(context->s.links.sendPlaybackCommand, retry);
        }
    };
    s.view.renderPlayControl();
    links::call(s.links.updateControls);
}

void ListeningNavigation::cancelNavigation(bool preserveEndedIntent)
{
    context_->cancel(preserveEndedIntent);
}

void ListeningNavigation::Context::cancel(bool preserveEndedIntent)
{
    auto& state = s.state;
    // Worked out before the flags are cleared. It decides whether there is work to stop and
    // whether ended playback needs a pause; the serial below moves even when nothing was running.
    const bool running = taskActive || state.isRandomizing;
    if (running) {
        links::call(s.links.invalidateAudioPreparation);
        task.cancel();
    }
    taskActive = false;
    ++serial;
    watchdog.stop();
    if (running && s.playback.isEnded() && !preserveEndedIntent) {
        s.playback.pauseTransport();
    }
    if (!state.isRandomizing) {
        return;
    }
    ++state.randomSerial;
    // Cleared before the reels are refreshed, because code that updates their marks skips its work
    // while this flag is set.
    state.isRandomizing = false;
    lockWheels(s.view, false);
    if (s.showModelOnWheels) {
        s.showModelOnWheels();
    }
    links::call(s.links.updateHeader);
}

} // namespace ferrotune
