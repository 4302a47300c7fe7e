#include <app/selfcheck/SmokeRun.h>

#include <app/selfcheck/DirectoryChecks.h>
#include <app/selfcheck/MenuChecks.h>
#include <app/selfcheck/PlaybackLockChecks.h>
#include <app/selfcheck/SelfCheckRunner.h>
#include <app/selfcheck/SmokeFailure.h>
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

SmokeRun::SmokeRun() = default;
SmokeRun::~SmokeRun() = default;

AppDelegate& liveApplication(const SmokeRun& run)
{
    throwIfCancelled(run.stop);
    if (!run.application || !SelfCheckRunner::of(*run.application)) {
        throw CancellationError{};
    }
    return *run.application;
}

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

std::optional<QString> currentSongID(const SmokeRun& run)
{
    const Song* track = livePlayback(run).track();
    return track ? std::optional<QString>(track->id()) : std::nullopt;
}

std::optional<QString> selectedSongID(const BrowsingState& state)
{
    return state.hasSong() ? std::optional<QString>(state.songs[std::size_t(state.songIndex)].id()) : std::nullopt;
}

QCoro::Task<void> smokeWaitFor(SmokeRunPtr run, QString label, double timeout, std::function<bool()> condition)
{
    QCoro::Task<void> wait =
        SelfCheckRunner::of(liveApplication(*run))->harness().smokeWait(std::move(label), timeout, std::move(condition), run->stop);
    co_await std::move(wait);
    liveApplication(*run);
}

QCoro::Task<void> smokeSleep(SmokeRunPtr run, double seconds)
{
    QCoro::Task<void> sleep = sleepFor(seconds, run->stop);
    co_await std::move(sleep);
    liveApplication(*run);
}

QCoro::Task<void> smokeSleepUntil(SmokeRunPtr run, double uptime)
{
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
    return QStringLiteral("+") + QString::number(uptime - grace.started, 'f', 3) + QStringLiteral("s");
}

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
    const bool early = grace.deadline < earliest || std::any_of(selections.begin(), selections.end(), [&](double at) {
                           return at < earliest || at < grace.deadline;
                       });
    if (!early) {
        return {};
    }
    QString measured = QStringLiteral(": deadline=") + sinceGraceStart(grace, grace.deadline);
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

StallVerdict judgeLookAfterSelection(const QString& check, const QString& what, const ArmedGrace& grace,
                                     double selected, const MainThreadReading& look)
{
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

std::optional<StallVerdict> judgeGraceLook(const QString& requirement, const QString& check, const QString& what,
                                           const ArmedGrace& grace, const std::vector<double>& selections,
                                           const MainThreadReading& look)
{
    const QString shortfall = graceShortfall(grace, selections);
    require(shortfall.isEmpty(), requirement + shortfall);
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

QString smokePassMessage()
{
    return QStringLiteral("v0.8.8 custom release landing/frame coalescing; name-only titles; centered 64/132pt layout; drag/click/paused/live/latest seek; 2s grace; audio fades; favorites/policies/paging");
}

QCoro::Task<void> runSmokeChain(SmokeRunPtr run)
{
    runShortcutChecks(run->application);
    runMenuAndSettingsChecks(liveApplication(*run));
    QCoro::Task<void> launch = runLaunchCheck(run);
    co_await std::move(launch);
    runNativeWindowDragChecks(liveApplication(*run).panel());
    runWheelProjectionChecks(liveApplication(*run));
    QCoro::Task<void> wheelSuites = runWheelSuites(run);
    co_await std::move(wheelSuites);
    installFrameRecorder(*run);
    runLayoutStage(*run);
    runMarqueeStage(*run);
    QCoro::Task<void> virtualWheel = runVirtualWheelStage(run);
    co_await std::move(virtualWheel);
    QCoro::Task<void> scrollInput = runScrollInputStage(run);
    co_await std::move(scrollInput);
    QCoro::Task<void> controls = runControlStabilityStage(run);
    co_await std::move(controls);
    runFavoriteColorStage(*run);
    QCoro::Task<void> firstGrace = runFirstGraceStage(run);
    co_await std::move(firstGrace);
    QCoro::Task<void> seeking = testLiveSeeking(run->application, run->stop);
    co_await std::move(seeking);
    QCoro::Task<void> reselection = runRapidReselectionStage(run);
    co_await std::move(reselection);
    QCoro::Task<void> audio = runAudioTransitionStage(run);
    co_await std::move(audio);
    QCoro::Task<void> favorites = runFavoritesRandomStage(run);
    co_await std::move(favorites);
    QCoro::Task<void> policy = runListeningPolicyStage(run);
    co_await std::move(policy);
    QCoro::Task<void> random = runAllCatalogueRandomStage(run);
    co_await std::move(random);
    QCoro::Task<void> paging = runPagingStage(run);
    co_await std::move(paging);
    runMenuAndSettingsActionChecks(liveApplication(*run));
    runClosingStage(*run);
    QCoro::Task<void> transportScope = runTransportScopeChecks(run->application, run->stop);
    co_await std::move(transportScope);
    QCoro::Task<void> locks = runPlaybackLockChecks(run->application, run->stop);
    co_await std::move(locks);
    QCoro::Task<void> directory = runNormalizedDirectoryChecks(run->application, run->stop);
    co_await std::move(directory);
    if (run->directoryRefresh) {
        QCoro::Task<void> refresh = runLiveDirectoryRefreshCheck(run->application, run->stop);
        co_await std::move(refresh);
    }
}

} // namespace ferrotune
