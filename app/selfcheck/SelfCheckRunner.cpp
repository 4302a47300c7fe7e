/*
 * Ties the live application to the self-check harness: it supplies the harness's hooks, starts the
 * chosen run and records when songs were selected or armed. Control comes in through notifications
 * such as a prepared runtime or a discovered source, which start a single suite or the full smoke
 * run; one flag keeps those two from starting twice in a process. Callbacks hold a guarded pointer
 * to the application and look the runner up again, so they do nothing harmful to a run that has
 * already gone. The bytes of the standard preferences file, read at construction, are compared
 * once start-up is over.
 */
#include <app/selfcheck/SelfCheckRunner.h>

#include <app/selfcheck/Logging.h>
#include <app/selfcheck/SelfCheckSuites.h>
#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/ShortcutChecks.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/selfcheck/SmokeRun.h>
#include <app/selfcheck/SmokeTrace.h>
#include <app/engine/Playback.h>
#include <app/shell/AppDelegate.h>
#include <app/shell/PanelPresentation.h>
#include <core/library/Favorites.h>
#include <core/library/LibraryStorage.h>
#include <core/playback/PlaybackCommand.h>
#include <platform/preferences/PreferencesStore.h>
#include <service-client/connection/SourceConnectionConfiguration.h>
#include <runtime/support/Precondition.h>

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QWidget>

#include <algorithm>
#include <iterator>

namespace ferrotune {
namespace {

// What smoke mode promises before any source is connected: no tray icon, a
// panel that never shows itself, an empty smoke suite, a start-up that
// finishes, and the user's own preferences left as they were.
QCoro::Task<void> startupChecks(QPointer<AppDelegate> application, std::optional<QByteArray> standardAtStart,
                                std::stop_token stop)
{
    AppDelegate& app = liveApplication(application, stop);
    require(app.smokeMode(), "start-up checks run in smoke mode");
    require(app.presentation().statusItem() == nullptr, "smoke mode installs no status item");
    // Asks for the player on purpose: the panel must stay hidden even then. A panel that was not
    // created passes too.
    app.showPlayer();
    require(app.panelWindow() == nullptr || !app.panelWindow()->isVisible(), "smoke mode never shows the panel");
    // Whatever an earlier run left in the smoke suite is gone.
    require(app.favorites().snapshot().isEmpty(), "the smoke run starts without favourites");
    // Looks at the stored keys themselves, since an empty set of favourites could also come from a
    // stored empty value.
    const QStringList stored = app.libraryDefaults()->keys();
    for (const char* key : {LibraryStorage::favoritesKey, AppDelegate::hidesExcludedKey, AppDelegate::randomStrategyKey}) {
        require(!stored.contains(QLatin1String(key)), QStringLiteral("the smoke suite starts without ") + key);
    }

    const auto ready = [application] {
        return application && application->startup().state() == ApplicationStartup::State::ready;
    };
    QCoro::Task<void> wait = SelfCheckRunner::of(app)->harness().smokeWait(QStringLiteral("runtime ready"), 20, ready, stop);
    co_await std::move(wait);

    // Fetched again after the wait, then flushed, so that favourites still held in memory are part
    // of what gets written before the comparison.
    AppDelegate& after = liveApplication(application, stop);
    after.favorites().flushToPreferences();
    // Whatever the run changed is on disk before the bytes are compared; the
    // writers answer off the main thread.
    co_await JsonFilePreferencesStore::allWritten();
    liveApplication(application, stop);
    // Both sides are optional, so a file missing before and after counts as equal, while one
    // created during the run fails.
    require(standardSuiteFileBytes() == standardAtStart, "the standard preferences suite is untouched");
}

// The mode checks, then the chain of stages.
QCoro::Task<void> smokeScenario(QPointer<AppDelegate> application, std::optional<QByteArray> standardAtStart,
                                std::stop_token stop)
{
    enterSmokeStage(application, stop, QStringLiteral("start-up checks"));
    QCoro::Task<void> checks = startupChecks(application, std::move(standardAtStart), stop);
    co_await std::move(checks);

    // Shared, so the state stays alive across the suspensions of the chain that uses it.
    auto run = std::make_shared<SmokeRun>();
    run->application = application;
    run->stop = stop;
    run->directoryRefresh = liveApplication(application, stop).options().directoryRefreshTest;
    QCoro::Task<void> chain = runSmokeChain(run);
    co_await std::move(chain);
}

QCoro::Task<void> shortcutScenario(QPointer<AppDelegate> application, std::stop_token stop)
{
    // Called for its check alone; the reference it returns is not needed.
    liveApplication(application, stop);
    runShortcutChecks(application);
    // The checks themselves are synchronous. This makes the function a coroutine, the form the
    // harness runs.
    co_return;
}

} // namespace

// Returns nothing when the file can't be opened and an empty array when it is empty, so the two
// cases stay distinct. The raw bytes are compared, so even a reordering of the same settings
// counts as a change.
std::optional<QByteArray> standardSuiteFileBytes()
{
    QFile file(JsonFilePreferencesStore().filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

SelfCheckRunner::SelfCheckRunner(AppDelegate& application)
    : application_(&application),
      standardSuiteAtStart_(standardSuiteFileBytes())
{
    SmokeHarnessHooks harnessHooks;
    // The hooks capture this guarded pointer and not the runner itself, because they may be called
    // after the application is gone.
    QPointer<AppDelegate> app(&application);
    harnessHooks.transportFailure = [app]() -> std::optional<QString> {
        SelfCheckRunner* runner = app ? SelfCheckRunner::of(*app) : nullptr;
        if (!runner) {
            return std::nullopt;
        }
        // An installed hook replaces the engine's own answer entirely, even when it reports no
        // failure.
        if (runner->hooks.transportFailure) {
            return runner->hooks.transportFailure();
        }
        return app->playback() ? app->playback()->failure() : std::nullopt;
    };
    harnessHooks.pause = [app] {
        SelfCheckRunner* runner = app ? SelfCheckRunner::of(*app) : nullptr;
        if (!runner) {
            return;
        }
        if (runner->hooks.pausePlayback) {
            runner->hooks.pausePlayback();
        } else {
            // As a button would: judged by the command controller; a
            // rejection is reported and otherwise ignored.
            app->sendPlaybackCommand(PlaybackCommand::pause());
        }
    };
    harnessHooks.flushFavorites = [app] {
        if (app) {
            app->favorites().flushToPreferences();
        }
    };
    harnessHooks.checkHolds = [app](bool verdict) {
        // The guard is created in runSmokeTest, so runs started another way have no holds to judge
        // and return here.
        SelfCheckRunner* runner = app ? SelfCheckRunner::of(*app) : nullptr;
        SmokeHoldGuard* guard = runner ? runner->holdGuard() : nullptr;
        if (!guard) {
            return;
        }
        if (verdict) {
            guard->checkAtVerdict();
        } else {
            guard->check();
        }
    };
    harnessHooks.exitProcess = [app](int status) {
        SelfCheckRunner* runner = app ? SelfCheckRunner::of(*app) : nullptr;
        // Returns after the hook so the process isn't ended twice. With no hook, or no application
        // left, the status still reaches the fallback below.
        if (runner && runner->hooks.exitProcess) {
            runner->hooks.exitProcess(status);
            return;
        }
        endSelfCheckProcess(status);
    };
    harness_ = std::make_unique<SmokeHarness>(std::move(harnessHooks));
}

SelfCheckRunner::~SelfCheckRunner() = default;

SelfCheckRunner* SelfCheckRunner::of(const AppDelegate& application)
{
    // Null when the application has no self-check mode or one of another type; callers have to
    // test for it.
    return dynamic_cast<SelfCheckRunner*>(application.selfCheck());
}

std::unique_ptr<SelfCheckMode> SelfCheckRunner::make(AppDelegate& application)
{
    return std::make_unique<SelfCheckRunner>(application);
}

ListeningTrace SelfCheckRunner::listeningTrace()
{
    // Starts from the handlers that write the log and wraps two of them. The wrappers copy the
    // pointers to the maps and don't capture the runner.
    ListeningTrace trace = smoketrace::listeningTrace(smokeLog);
    // Each selection is appended, so repeated selections of one song can be counted. The reading
    // is taken before the line is logged, so the logging doesn't shift it.
    trace.selected = [line = std::move(trace.selected), selections = selections_](
                         const QString& songID, const std::optional<QString>& currentSongID) {
        (*selections)[songID].push_back(readMainThread());
        line(songID, currentSongID);
    };
    // Overwrites the earlier reading: for armings, the latest one per song is kept.
    trace.armed = [line = std::move(trace.armed), armings = armings_](const QString& songID, double deadline) {
        (*armings)[songID] = readMainThread();
        line(songID, deadline);
    };
    return trace;
}

std::vector<MainThreadReading> SelfCheckRunner::selectionReadingsOf(const QString& songID, double since) const
{
    const auto found = selections_->find(songID);
    if (found == selections_->end()) {
        return {};
    }
    std::vector<MainThreadReading> readings;
    // The bound is inclusive: readings at 1, 2 and 3 with since = 2 give the last two, in the
    // order they were recorded.
    std::copy_if(found->second.begin(), found->second.end(), std::back_inserter(readings),
                 [since](const MainThreadReading& reading) { return reading.uptime >= since; });
    return readings;
}

std::vector<double> SelfCheckRunner::selectionsOf(const QString& songID, double since) const
{
    // Reduces the same filtered readings to their uptimes, so both queries agree on what counts.
    const std::vector<MainThreadReading> readings = selectionReadingsOf(songID, since);
    std::vector<double> times;
    times.reserve(readings.size());
    std::transform(readings.begin(), readings.end(), std::back_inserter(times),
                   [](const MainThreadReading& reading) { return reading.uptime; });
    return times;
}

std::optional<MainThreadReading> SelfCheckRunner::lastArmingOf(const QString& songID) const
{
    // Uses find so that asking about an unknown song gives an empty result and adds no entry.
    const auto found = armings_->find(songID);
    return found == armings_->end() ? std::nullopt : std::optional<MainThreadReading>(found->second);
}

void SelfCheckRunner::runtimePrepared()
{
    if (!application_) {
        return;
    }
    // The connection comes first, and the flag is tested afterwards, because a failed connection
    // in smoke mode sets it and a suite must not start on top of that verdict.
    if (connection_) {
        enterConnection(*connection_);
    }
    if (const std::optional<QString>& suite = application_->options().selfCheckSuite; suite && !smokeRunStarted_) {
        prepareSmokeRun();
        // The suite name is copied into the closure, which may run after the reference to the
        // options is no longer good.
        harness_->run(
            [application = application_, name = *suite](std::stop_token stop) {
                return runSelfCheckSuiteAlone(application, name, std::move(stop));
            },
            QStringLiteral("suite ") + *suite);
    }
}

void SelfCheckRunner::enterConnection(const SourceConnectionFile& connection)
{
    if (hooks.enterSourceConnection) {
        hooks.enterSourceConnection(connection);
        return;
    }
    // As if typed into the import page: tested, stored (the token in the
    // in-memory credential store of the self-check modes) and connected.
    std::optional<SourceConnectionConfiguration> configuration;
    // Built inside an optional so the exception is limited to the construction and the value can
    // still be used after the try block.
    try {
        configuration.emplace(connection.endpoint, connection.token);
    } catch (const SourceConnectionError&) {
        connectionFailed(QStringLiteral("the connection file's address or token is not valid"));
        return;
    }
    QPointer<AppDelegate> application = application_;
    // The answer may come later, so the runner is looked up again. Success needs no action here;
    // the run starts from sourceDiscovered.
    application_->testAndSaveSourceConnection(*configuration, [application](bool ok, const QString& message) {
        SelfCheckRunner* runner = application ? SelfCheckRunner::of(*application) : nullptr;
        if (!ok && runner) {
            runner->connectionFailed(message);
        }
    });
}

void SelfCheckRunner::connectionFailed(const QString& message)
{
    qCWarning(lcAppSelfCheck) << "the connection file's source could not be connected:" << message;
    // Smoke mode would wait for a discovery that never comes.
    if (application_ && application_->smokeMode() && !smokeRunStarted_) {
        // Set before the verdict is given, so a discovery that arrives afterwards can't start a
        // run that has already failed.
        smokeRunStarted_ = true;
        harness_->finishSmoke(false, SmokeFailure::failed(QStringLiteral("source connection: ") + message).description());
    }
}

void SelfCheckRunner::sourceDiscovered()
{
    // Discovery may be reported more than once; the flag lets the first report start the run. A
    // shortcut test is left out because it has its own entry point.
    if (application_ && application_->smokeMode() && !application_->options().shortcutSmokeTest &&
        !smokeRunStarted_) {
        runSmokeTest();
    }
}

void SelfCheckRunner::runShortcutSmokeTest()
{
    if (!application_) {
        return;
    }
    // Doesn't go through prepareSmokeRun, so the smoke suite isn't cleared and the start flag
    // isn't set. The text is the message for a passed run.
    harness_->run(
        [application = application_](std::stop_token stop) { return shortcutScenario(application, std::move(stop)); },
        QString::fromLatin1(shortcutChecksPassed));
}

void SelfCheckRunner::runSmokeTest()
{
    // From here to the verdict every hold of the main thread is judged, the
    // set-up's own synchronous work included.
    holdGuard_ = std::make_unique<SmokeHoldGuard>();
    // The stage is named before any work, so a hold during the set-up is put down to it.
    holdGuard_->enterStage(QStringLiteral("set-up"));
    prepareSmokeRun();
    if (!application_) {
        return;
    }
    // The bytes read at construction are copied into the closure, so the later comparison covers
    // everything since then.
    harness_->run(
        [application = application_, standard = standardSuiteAtStart_](std::stop_token stop) {
            return smokeScenario(application, standard, std::move(stop));
        },
        smokePassMessage());
}

void SelfCheckRunner::prepareSmokeRun()
{
    // Starting twice would wipe the suite under a run in progress, so a second call breaks the
    // precondition. The callers test the flag first or rely on being called once.
    precondition(!smokeRunStarted_, "the smoke run starts once per process");
    smokeRunStarted_ = true;
    if (!application_) {
        return;
    }
    // A hook takes over the transport set-up completely; muting and checkpoints are then its own
    // business.
    if (hooks.prepareTransportForSmokeRun) {
        hooks.prepareTransportForSmokeRun();
    } else if (Playback* playback = application_->playback()) {
        // The run plays real audio, silently, and writes no checkpoint.
        playback->setMuted(true);
        playback->setPersistSelection(false);
    }
    // The stored suite is cleared before the favourites are set up anew, so they can't pick up
    // entries from an earlier run. The start-up checks then expect them to be empty.
    AppDelegate::standardDefaults()->removePersistentDomain(QString::fromLatin1(AppDelegate::smokeSuite));
    application_->installFreshFavorites();
    smokeLog(QString::fromLatin1(startLine));
}

} // namespace ferrotune
