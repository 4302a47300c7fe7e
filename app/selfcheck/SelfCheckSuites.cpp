/*
 * Maps suite names to coroutines and runs one of them on its own against the live application.
 * Small adapters give every suite the same signature, taking the application pointer and a stop
 * token, and add whatever preparation a suite needs, such as a playing song before seeking. The
 * table also says whether a suite needs songs on the wheel, which picks the condition awaited
 * before it starts. An unknown name, a cancelled run or a failed check ends the run as an
 * exception through the returned task.
 */
#include <app/selfcheck/SelfCheckSuites.h>

#include <app/listening/ListeningSession.h>
#include <app/engine/Playback.h>
#include <app/selfcheck/DirectoryChecks.h>
#include <app/selfcheck/MenuChecks.h>
#include <app/selfcheck/PlaybackLockChecks.h>
#include <app/selfcheck/ProgressChecks.h>
#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/selfcheck/TransportScopeChecks.h>
#include <app/selfcheck/WheelAppearanceChecks.h>
#include <app/selfcheck/WheelFrameChecks.h>
#include <app/selfcheck/WheelScrollChecks.h>
#include <app/selfcheck/WindowDragChecks.h>
#include <app/shell/AppDelegate.h>
#include <platform/appearance/AppearanceProvider.h>
#include <runtime/async/Cancellation.h>

namespace ferrotune {
namespace {

// How long the source may take to show its first songs.
constexpr double catalogueReadyLimit = 30;

// Not a coroutine itself: it hands back the inner suite's task, so the reference parameter is used
// only during the call and need not outlive it.
QCoro::Task<void> wheelFrames(const QPointer<AppDelegate>& application, std::stop_token stop)
{
    liveApplication(application, stop);
    return testWheelFrameSnapshots(std::move(stop));
}

QCoro::Task<void> wheelScroll(const QPointer<AppDelegate>& application, std::stop_token stop)
{
    return testDirectionalWheelMotion(harnessWaiter(application), std::move(stop));
}

// A coroutine although nothing in it suspends: the co_return turns a synchronous check into the
// task type the table expects, and a failed check's exception reaches whoever awaits that task.
QCoro::Task<void> windowDrag(QPointer<AppDelegate> application, std::stop_token stop)
{
    runNativeWindowDragChecks(liveApplication(application, stop).panel());
    co_return;
}

QCoro::Task<void> progress(QPointer<AppDelegate> application, std::stop_token stop)
{
    liveApplication(application, stop);
    testProgressView(AppearanceProvider::shared());
    co_return;
}

// The smoke run seeks while its first song plays: the first song of the
// wheel is chosen and played first.
QCoro::Task<void> liveSeek(QPointer<AppDelegate> application, std::stop_token stop)
{
    liveApplication(application, stop).sendPlaybackCommand(PlaybackCommand::select(0, true));
    const SmokeWaiter wait = harnessWaiter(application);
    QCoro::Task<void> playing = wait(QStringLiteral("first song audible"), 25,
                                     [application] {
                                         // Evaluated again while waiting, so the pointer is
                                         // captured by value and tested each time; an application
                                         // or engine that is gone reads as "not playing" instead
                                         // of being dereferenced.
                                         return application && application->playback() &&
                                                application->playback()->isActuallyPlaying();
                                     },
                                     stop);
    co_await std::move(playing);
    // Created only after the wait above has finished, because a QCoro task starts running when it
    // is called; building it earlier would seek before the song is audible.
    QCoro::Task<void> seeking = testLiveSeeking(application, stop);
    co_await std::move(seeking);
}

QCoro::Task<void> menu(QPointer<AppDelegate> application, std::stop_token stop)
{
    runMenuAndSettingsChecks(liveApplication(application, stop));
    co_return;
}

QCoro::Task<void> menuActions(QPointer<AppDelegate> application, std::stop_token stop)
{
    runMenuAndSettingsActionChecks(liveApplication(application, stop));
    co_return;
}

QCoro::Task<void> wheelAppearance(QPointer<AppDelegate> application, std::stop_token stop)
{
    runWheelProjectionChecks(liveApplication(application, stop));
    co_return;
}

// Also demands a listening session, which lets catalogueReady() dereference listening() without a
// test of its own.
bool applicationReady(const QPointer<AppDelegate>& application)
{
    return application && application->startup().state() == ApplicationStartup::State::ready &&
           application->listening();
}

bool catalogueReady(const QPointer<AppDelegate>& application)
{
    if (!applicationReady(application)) {
        return false;
    }
    const BrowsingState& state = application->listening()->state();
    // All three must hold at once: two loaded songs in one group still answer false, and so do
    // three songs while loading goes on.
    return !state.isLoading && !state.groups.empty() && state.songs.size() >= 3;
}

} // namespace

const std::vector<SelfCheckSuite>& selfCheckSuites()
{
    // Built on the first call and kept for the life of the process, so pointers into it stay valid
    // across suspensions. The last field is needsCatalogue; the four suites with false wait only
    // for the application.
    static const std::vector<SelfCheckSuite> suites{
        {QStringLiteral("wheel-frames"), wheelFrames, false},
        {QStringLiteral("wheel-scroll"), wheelScroll, false},
        {QStringLiteral("window-drag"), windowDrag, false},
        {QStringLiteral("progress"), progress, false},
        {QStringLiteral("menu"), menu, true},
        {QStringLiteral("menu-actions"), menuActions, true},
        {QStringLiteral("wheel-appearance"), wheelAppearance, true},
        {QStringLiteral("transport-scope"), runTransportScopeChecks, true},
        {QStringLiteral("locks"), runPlaybackLockChecks, true},
        {QStringLiteral("directory"), runNormalizedDirectoryChecks, true},
        {QStringLiteral("directory-refresh"), runLiveDirectoryRefreshCheck, true},
        {QStringLiteral("live-seek"), liveSeek, true},
    };
    return suites;
}

const SelfCheckSuite* findSelfCheckSuite(const QString& name)
{
    for (const SelfCheckSuite& suite : selfCheckSuites()) {
        if (suite.name == name) {
            return &suite;
        }
    }
    return nullptr;
}

// Parameters are taken by value so that they live in the coroutine's frame across its suspensions.
QCoro::Task<void> runSelfCheckSuiteAlone(QPointer<AppDelegate> application, QString name, std::stop_token stop)
{
    // Looked up before any waiting, so a mistyped name fails at once and not after the catalogue
    // limit.
    const SelfCheckSuite* suite = findSelfCheckSuite(name);
    if (!suite) {
        throw SmokeFailure::failed(QStringLiteral("no suite ") + name);
    }
    const SmokeWaiter wait = harnessWaiter(application);
    const bool catalogue = suite->needsCatalogue;
    QCoro::Task<void> ready = wait(QStringLiteral("suite catalogue ready"), catalogueReadyLimit,
                                   [application, catalogue] {
                                       return catalogue ? catalogueReady(application) : applicationReady(application);
                                   },
                                   stop);
    co_await std::move(ready);
    // A stop requested while the wait was finishing is caught here, before the suite starts to act
    // on the application.
    throwIfCancelled(stop);
    QCoro::Task<void> run = suite->run(application, stop);
    co_await std::move(run);
}

} // namespace ferrotune
