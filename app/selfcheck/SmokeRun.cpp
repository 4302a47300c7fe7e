/*
 * Runs the scripted self-check as one coroutine chain and supplies the helpers its stages share.
 * Each stage is announced to the hold guard before it starts, then called directly or awaited, and
 * an exception from one ends the chain. Helpers that need the application look it up afresh, so a
 * stopped run surfaces as CancellationError, while an unmet expectation surfaces as a failure. The
 * grace helpers all work in system uptime: armedGrace takes a snapshot, selectionsSince supplies
 * what was performed since, and judgeGraceLook weighs the two against a reading of the main
 * thread.
 */
#include <app/selfcheck/SmokeRun.h>

#include <app/selfcheck/DirectoryChecks.h>
#include <app/selfcheck/MenuChecks.h>
#include <app/selfcheck/PlaybackLockChecks.h>
#include <app/selfcheck/SelfCheckRunner.h>
#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/SmokeHoldGuard.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/selfcheck/ProgressChecks.h>
#include <app/selfcheck/ShortcutChecks.h>
#include <app/selfcheck/SmokeStages.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/selfcheck/TransportScopeChecks.h>
#include <app/selfcheck/WheelAppearanceChecks.h>
#include <app/selfcheck/WindowDragChecks.h>
#include <app/engine/Playback.h>
#include <app/listening/ListeningSession.h>
#include <app/listening/SongPreview.h>
#include <app/shell/AppDelegate.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <runtime/async/Async.h>
#include <runtime/async/Cancellation.h>

#include <algorithm>

namespace ferrotune {

// Constructor and destructor are defined here because WheelPicker is complete in this file; the
// header only forward-declares it, and destroying the unique_ptr in detachedWheel needs the full
// type.
SmokeRun::SmokeRun() = default;
SmokeRun::~SmokeRun() = default;

// Also insists on an attached SelfCheckRunner, which is why callers can dereference
// SelfCheckRunner::of(liveApplication(run)) without a null check. Use the reference only up to the
// next co_await: the run holds the application weakly, so it may be gone when the coroutine
// resumes.
AppDelegate& liveApplication(const SmokeRun& run)
{
    throwIfCancelled(run.stop);
    if (!run.application || !SelfCheckRunner::of(*run.application)) {
        throw CancellationError{};
    }
    return *run.application;
}

// The lookup goes through liveApplication first, so a run that is ending throws CancellationError,
// and SmokeFailure is left for an application that is alive but has no session yet. liveView and
// livePlayback keep the same distinction.
ListeningSession& liveListening(const SmokeRun& run)
{
    ListeningSession* listening = liveApplication(run).listening();
    if (!listening) {
        throw SmokeFailure::failed(QStringLiteral("the player is not built"));
    }
    return *listening;
}

PlayerWindowView& liveView(const SmokeRun& run)
{
    PlayerWindowView* view = liveApplication(run).windowView();
    if (!view) {
        throw SmokeFailure::failed(QStringLiteral("the player is not built"));
    }
    return *view;
}

Playback& livePlayback(const SmokeRun& run)
{
    Playback* playback = liveApplication(run).playback();
    if (!playback) {
        throw SmokeFailure::failed(QStringLiteral("the player is not built"));
    }
    return *playback;
}

// An engine without a track answers nullopt, whereas a missing engine fails the run inside
// livePlayback.
std::optional<QString> currentSongID(const SmokeRun& run)
{
    const Song* track = livePlayback(run).track();
    return track ? std::optional<QString>(track->id()) : std::nullopt;
}

std::optional<QString> selectedSongID(const BrowsingState& state)
{
    // hasSong() has to be asked before indexing: the cast to size_t would turn a negative index
    // into a huge one.
    return state.hasSong() ? std::optional<QString>(state.songs[std::size_t(state.songIndex)].id()) : std::nullopt;
}

// This form serves code that holds only the weak pointer and the stop token. The application is
// looked up before the guard, so entering a stage is also a cancellation point, even when there is
// no guard to tell.
void enterSmokeStage(const QPointer<AppDelegate>& application, const std::stop_token& stop, const QString& name,
                     bool exempt)
{
    if (SmokeHoldGuard* guard = SelfCheckRunner::of(liveApplication(application, stop))->holdGuard()) {
        guard->enterStage(name, exempt);
    }
}

void enterSmokeStage(const SmokeRun& run, const QString& name, bool exempt)
{
    enterSmokeStage(run.application, run.stop, name, exempt);
}

// Without a guard this still throws for a stopped run, and smokeSleep relies on that after its
// pause.
void checkSmokeHolds(const SmokeRun& run)
{
    if (SmokeHoldGuard* guard = SelfCheckRunner::of(liveApplication(run))->holdGuard()) {
        guard->check();
    }
}

// The run, label and condition are taken by value because a coroutine keeps its parameters in its
// own frame; references could dangle once the caller moves on while the wait is suspended.
QCoro::Task<void> smokeWaitFor(SmokeRunPtr run, QString label, double timeout, std::function<bool()> condition)
{
    QCoro::Task<void> wait =
        SelfCheckRunner::of(liveApplication(*run))->harness().smokeWait(std::move(label), timeout, std::move(condition), run->stop);
    co_await std::move(wait);
    // The run may have been stopped or the application destroyed during the wait, so the lookup is
    // repeated purely for the exception it can throw.
    liveApplication(*run);
}

QCoro::Task<void> smokeSleep(SmokeRunPtr run, double seconds)
{
    QCoro::Task<void> sleep = sleepFor(seconds, run->stop);
    co_await std::move(sleep);
    // Judging the holds after each pause names an overlong one close to when it happened, instead
    // of leaving it to the next stage change.
    checkSmokeHolds(*run);
}

QCoro::Task<void> smokeSleepUntil(SmokeRunPtr run, double uptime)
{
    // A moment already past is clamped to a zero pause, which still goes through the hold check.
    // With uptime 105.0 and the clock at 103.5 the pause is 1.5 seconds; with the clock at 106.0
    // it is 0.
    QCoro::Task<void> sleep = smokeSleep(run, std::max(0.0, uptime - systemUptime()));
    co_await std::move(sleep);
}

std::vector<double> selectionsSince(const SmokeRun& run, const QString& songID, double since)
{
    return SelfCheckRunner::of(liveApplication(run))->selectionsOf(songID, since);
}

bool selectedSince(const SmokeRun& run, const QString& songID, double since)
{
    return !selectionsSince(run, songID, since).empty();
}

// Copies the values out, so the result keeps describing this grace after the program clears or
// replaces its own. Call it while the grace is still armed: a missing song or deadline fails the
// run.
ArmedGrace armedGrace(const SmokeRun& run)
{
    ListeningSession& listening = liveListening(run);
    const SelectionGrace& grace = listening.state().grace;
    if (!grace.trackID || !grace.deadline) {
        throw SmokeFailure::failed(QStringLiteral("no grace is armed"));
    }
    const double started = listening.preview().graceStartedForTest();
    const std::optional<MainThreadReading> armed = SelfCheckRunner::of(liveApplication(run))->lastArmingOf(*grace.trackID);
    // Without a reading at the arming nothing is forgiven.
    return ArmedGrace{*grace.trackID, started, *grace.deadline, armed.value_or(MainThreadReading{started, std::nullopt})};
}

QString sinceGraceStart(const ArmedGrace& grace, double uptime)
{
    // Three decimals, so with a start of 100.0 the uptime 102.0134 reads "+2.013s".
    return QStringLiteral("+") + QString::number(uptime - grace.started, 'f', 3) + QStringLiteral("s");
}

// With a start of 100.0 the earliest permitted moment is 101.999. A deadline of 102.0 and a
// selection at 102.013 give an empty text; a deadline of 101.5 is reported as ":
// deadline=+1.500s", followed by the selections.
QString graceShortfall(const ArmedGrace& grace, const std::vector<double>& selections)
{
    // The run's own two seconds, not the program's constant, which a fault
    // could shorten along with the grace.
    constexpr double twoSeconds = 2.0;
    // The start is read just before arming and the clock only moves on, so
    // a sound deadline lies two seconds or more after it; the allowance only
    // absorbs rounding.
    constexpr double allowance = 0.001;
    const double earliest = grace.started + twoSeconds - allowance;
    // A selection has to clear both bounds. With a start of 100.0 and a deadline of 102.3, one at
    // 102.1 is past two seconds but still early. The allowance applies to the two-second bound
    // only, not to the deadline. With no selections the deadline alone decides.
    const bool early = grace.deadline < earliest || std::any_of(selections.begin(), selections.end(), [&](double at) {
                           return at < earliest || at < grace.deadline;
                       });
    if (!early) {
        return {};
    }
    QString measured = QStringLiteral(": deadline=") + sinceGraceStart(grace, grace.deadline);
    // Every selection is listed, not just the early ones, so the message shows the whole sequence.
    for (const double at : selections) {
        measured += QStringLiteral(" selected=") + sinceGraceStart(grace, at);
    }
    return measured;
}

QString graceShortfall(const SmokeRun& run, const ArmedGrace& grace)
{
    return graceShortfall(grace, selectionsSince(run, grace.songID, grace.started));
}

void logStallSkip(const QString& check, const QString& reason)
{
    smokeLog(QStringLiteral("SKIPPED ") + check + QStringLiteral(": ") + reason);
}

// Nothing here checks that the look really came after the selection, yet the messages state it as
// fact, so the caller must establish it first.
StallVerdict judgeLookAfterSelection(const QString& check, const QString& what, const ArmedGrace& grace,
                                     double selected, const MainThreadReading& look)
{
    // Both lengths count from the start of the grace: with a start of 100.0, a selection at 102.0
    // and a look at 103.5, they are 3.5 and 2.0 seconds. The readings at the arming and at the
    // look bound the period being judged.
    const StallVerdict verdict =
        judgeSpan(look.uptime - grace.started, selected - grace.started, grace.armed, look);
    const QString when = QStringLiteral("the look at ") + sinceGraceStart(grace, look.uptime) +
                         QStringLiteral(" came after the song's selection at ") + sinceGraceStart(grace, selected) +
                         verdict.waitText();
    if (verdict.kind == StallVerdict::Kind::programsOwn) {
        failRequirement(QStringLiteral("the program held its main thread: ") + what + QStringLiteral(": ") + when +
                        QStringLiteral(" since the grace was armed, too little to explain it"));
    }
    if (verdict.kind == StallVerdict::Kind::forgiven) {
        logStallSkip(check, when + QStringLiteral("; judged by the selection's time"));
    }
    return verdict;
}

StallVerdict judgeLookAfterSelection(const QString& check, const QString& what, const ArmedGrace& grace,
                                     double selected)
{
    return judgeLookAfterSelection(check, what, grace, selected, readMainThread());
}

// Expects the selections earliest first, as selectionsSince returns them, because the lateness of
// the look is measured from the first one.
std::optional<StallVerdict> judgeGraceLook(const QString& requirement, const QString& check, const QString& what,
                                           const ArmedGrace& grace, const std::vector<double>& selections,
                                           const MainThreadReading& look)
{
    const QString shortfall = graceShortfall(grace, selections);
    require(shortfall.isEmpty(), requirement + shortfall);
    // Only a grace that passed the requirement gets here. The empty case must leave before front()
    // is called, which is undefined on an empty vector.
    if (selections.empty()) {
        return std::nullopt;
    }
    return judgeLookAfterSelection(check, what, grace, selections.front(), look);
}

std::optional<StallVerdict> judgeGraceLook(const SmokeRun& run, const QString& requirement, const QString& check,
                                           const QString& what, const ArmedGrace& grace)
{
    // The look is read first: a selection performed after it cannot be
    // taken for one that came before it.
    const MainThreadReading look = readMainThread();
    return judgeGraceLook(requirement, check, what, grace, selectionsSince(run, grace.songID, grace.started), look);
}

// A fixed text, not assembled from the stages that ran: it reads the same with or without the
// directory refresh.
QString smokePassMessage()
{
    return QStringLiteral("v0.8.8 custom release landing/frame coalescing; name-only titles; centered 64/132pt layout; drag/click/paused/live/latest seek; 2s grace; audio fades; favorites/policies/paging");
}

// The order matters, because stages hand values to later ones through the run's fields. Entering a
// stage comes before its work, so the holds of the previous stage are judged first and later ones
// carry the new name.
QCoro::Task<void> runSmokeChain(SmokeRunPtr run)
{
    // The two start-up suites run synchronously by design, each a long row of
    // registrations, key grabs and menu rebuilds with X round trips between
    // them: under the sanitizers they keep the main thread for seconds. They
    // are exempt by name; every stage after them is judged.
    constexpr bool synchronousSuite = true;
    enterSmokeStage(*run, QStringLiteral("shortcut checks"), synchronousSuite);
    runShortcutChecks(run->application);
    enterSmokeStage(*run, QStringLiteral("menu and settings checks"), synchronousSuite);
    runMenuAndSettingsChecks(liveApplication(*run));
    enterSmokeStage(*run, QStringLiteral("launch"));
    QCoro::Task<void> launch = runLaunchCheck(run);
    co_await std::move(launch);
    enterSmokeStage(*run, QStringLiteral("window drag"));
    runNativeWindowDragChecks(liveApplication(*run).panel());
    enterSmokeStage(*run, QStringLiteral("wheel projection"));
    runWheelProjectionChecks(liveApplication(*run));
    enterSmokeStage(*run, QStringLiteral("wheel suites"));
    QCoro::Task<void> wheelSuites = runWheelSuites(run);
    co_await std::move(wheelSuites);
    enterSmokeStage(*run, QStringLiteral("layout"));
    // Installed ahead of the layout stage so that the frames painted there are counted too; frames
    // from the stages before it are not.
    installFrameRecorder(*run);
    runLayoutStage(*run);
    enterSmokeStage(*run, QStringLiteral("marquee"));
    runMarqueeStage(*run);
    enterSmokeStage(*run, QStringLiteral("virtual wheel"));
    QCoro::Task<void> virtualWheel = runVirtualWheelStage(run);
    co_await std::move(virtualWheel);
    enterSmokeStage(*run, QStringLiteral("scroll input"));
    QCoro::Task<void> scrollInput = runScrollInputStage(run);
    co_await std::move(scrollInput);
    enterSmokeStage(*run, QStringLiteral("control stability"));
    QCoro::Task<void> controls = runControlStabilityStage(run);
    co_await std::move(controls);
    enterSmokeStage(*run, QStringLiteral("favourite colour"));
    runFavoriteColorStage(*run);
    enterSmokeStage(*run, QStringLiteral("first grace"));
    QCoro::Task<void> firstGrace = runFirstGraceStage(run);
    co_await std::move(firstGrace);
    enterSmokeStage(*run, QStringLiteral("live seeking"));
    QCoro::Task<void> seeking = testLiveSeeking(run->application, run->stop);
    co_await std::move(seeking);
    enterSmokeStage(*run, QStringLiteral("rapid reselection"));
    QCoro::Task<void> reselection = runRapidReselectionStage(run);
    co_await std::move(reselection);
    enterSmokeStage(*run, QStringLiteral("audio transition"));
    QCoro::Task<void> audio = runAudioTransitionStage(run);
    co_await std::move(audio);
    enterSmokeStage(*run, QStringLiteral("favourites random"));
    QCoro::Task<void> favorites = runFavoritesRandomStage(run);
    co_await std::move(favorites);
    enterSmokeStage(*run, QStringLiteral("listening policy"));
    QCoro::Task<void> policy = runListeningPolicyStage(run);
    co_await std::move(policy);
    enterSmokeStage(*run, QStringLiteral("all-catalogue random"));
    QCoro::Task<void> random = runAllCatalogueRandomStage(run);
    co_await std::move(random);
    enterSmokeStage(*run, QStringLiteral("paging"));
    QCoro::Task<void> paging = runPagingStage(run);
    co_await std::move(paging);
    enterSmokeStage(*run, QStringLiteral("menu and settings actions"));
    runMenuAndSettingsActionChecks(liveApplication(*run));
    enterSmokeStage(*run, QStringLiteral("closing"));
    // Despite its name this is not the end of the chain: three more stages follow, and a fourth
    // when the directory refresh was asked for.
    runClosingStage(*run);
    enterSmokeStage(*run, QStringLiteral("transport scope"));
    QCoro::Task<void> transportScope = runTransportScopeChecks(run->application, run->stop);
    co_await std::move(transportScope);
    enterSmokeStage(*run, QStringLiteral("playback locks"));
    QCoro::Task<void> locks = runPlaybackLockChecks(run->application, run->stop);
    co_await std::move(locks);
    enterSmokeStage(*run, QStringLiteral("normalised directory"));
    QCoro::Task<void> directory = runNormalizedDirectoryChecks(run->application, run->stop);
    co_await std::move(directory);
    if (run->directoryRefresh) {
        enterSmokeStage(*run, QStringLiteral("directory refresh"));
        QCoro::Task<void> refresh = runLiveDirectoryRefreshCheck(run->application, run->stop);
        co_await std::move(refresh);
    }
}

} // namespace ferrotune
