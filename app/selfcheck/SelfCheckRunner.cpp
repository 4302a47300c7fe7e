#include <app/selfcheck/SelfCheckRunner.h>

#include <app/selfcheck/SelfCheckLog.h>
#include <app/selfcheck/SelfCheckSuites.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/engine/Playback.h>
#include <app/shell/AppDelegate.h>
#include <app/shell/PanelPresentation.h>
#include <core/library/Favorites.h>
#include <core/library/LibraryStorage.h>
#include <core/playback/PlaybackCommand.h>
#include <runtime/errors/ErrorDescription.h>
#include <service-client/connection/SourceConnectionConfiguration.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/support/Precondition.h>

#include <QFile>
#include <QWidget>

namespace ferrotune {
namespace {

AppDelegate& liveApplication(const QPointer<AppDelegate>& application, const std::stop_token& stop)
{
    throwIfCancelled(stop);
    if (!application) {
        throw CancellationError{};
    }
    return *application;
}

// What smoke mode promises before any source is connected: no tray icon, a
// panel that never shows itself, an empty smoke suite, a start-up that
// finishes, and the user's own preferences left as they were.
QCoro::Task<void> startupChecks(QPointer<AppDelegate> application, std::optional<QByteArray> standardAtStart,
                                std::stop_token stop)
{
    AppDelegate& app = liveApplication(application, stop);
    require(app.smokeMode(), "start-up checks run in smoke mode");
    require(app.presentation().statusItem() == nullptr, "smoke mode installs no status item");
    app.showPlayer();
    require(app.panelWindow() == nullptr || !app.panelWindow()->isVisible(), "smoke mode never shows the panel");
    // Whatever an earlier run left in the smoke suite is gone.
    require(app.favorites().snapshot().isEmpty(), "the smoke run starts without favourites");
    const QStringList stored = app.libraryDefaults()->keys();
    for (const char* key : {LibraryStorage::favoritesKey, AppDelegate::hidesExcludedKey, AppDelegate::randomStrategyKey}) {
        require(!stored.contains(QLatin1String(key)), QStringLiteral("the smoke suite starts without ") + key);
    }

    const auto ready = [application] {
        return application && application->startup().state() == ApplicationStartup::State::ready;
    };
    QCoro::Task<void> wait = app.selfCheck()->harness().smokeWait(QStringLiteral("runtime ready"), 20, ready, stop);
    co_await std::move(wait);

    AppDelegate& after = liveApplication(application, stop);
    after.favorites().flush();
    require(standardSuiteFileBytes() == standardAtStart, "the standard preferences suite is untouched");
}

// Enters the connection through the import form's test-and-save path, as if
// typed; a connection that cannot be made leaves the self-check waiting for a
// catalogue, which its wait reports.
void enterConnection(AppDelegate& app, const SourceConnectionFile& connection)
{
    try {
        app.testAndSaveSourceConnection(SourceConnectionConfiguration(connection.endpoint, connection.token),
                                        [](bool ok, const QString& message) {
                                            if (!ok) {
                                                qCWarning(lcSelfCheck) << "the given source connection failed:"
                                                                       << message;
                                            }
                                        });
    } catch (...) {
        qCWarning(lcSelfCheck) << "the given source connection is not usable:"
                               << errorDescription(std::current_exception());
    }
}

} // namespace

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
    QPointer<AppDelegate> app(&application);
    harnessHooks.transportFailure = [app]() -> std::optional<QString> {
        if (!app || !app->selfCheck()) {
            return std::nullopt;
        }
        if (app->selfCheck()->hooks.transportFailure) {
            return app->selfCheck()->hooks.transportFailure();
        }
        return app->playback() ? app->playback()->failure() : std::nullopt;
    };
    harnessHooks.pause = [app] {
        if (!app || !app->selfCheck()) {
            return;
        }
        if (app->selfCheck()->hooks.pausePlayback) {
            app->selfCheck()->hooks.pausePlayback();
        } else {
            // As a button would: judged by the command controller; a
            // rejection is reported and otherwise ignored.
            app->sendPlaybackCommand(PlaybackCommand::pause());
        }
    };
    harnessHooks.flushFavorites = [app] {
        if (app) {
            app->favorites().flush();
        }
    };
    harnessHooks.exitProcess = [app](int status) {
        if (app && app->selfCheck() && app->selfCheck()->hooks.exitProcess) {
            app->selfCheck()->hooks.exitProcess(status);
            return;
        }
        endSelfCheckProcess(status);
    };
    harness_ = std::make_unique<SmokeHarness>(std::move(harnessHooks));
}

SelfCheckRunner::~SelfCheckRunner() = default;

void SelfCheckRunner::runtimePrepared()
{
    if (!application_) {
        return;
    }
    if (connection_) {
        if (hooks.enterSourceConnection) {
            hooks.enterSourceConnection(*connection_);
        } else {
            enterConnection(*application_, *connection_);
        }
    }
    if (const std::optional<QString>& suite = application_->options().selfCheckSuite; suite && !smokeRunStarted_) {
        runSmokeTest();
        harness_->run(
            [application = application_, name = *suite](std::stop_token stop) {
                return runSelfCheckSuiteAlone(application, name, std::move(stop));
            },
            QStringLiteral("suite ") + *suite);
        return;
    }
    if (application_->smokeMode() && !application_->options().shortcutSmokeTest && !smokeRunStarted_) {
        runSmokeTest();
        harness_->run(
            [application = application_, standard = standardSuiteAtStart_](std::stop_token stop) {
                return startupChecks(application, standard, std::move(stop));
            },
            QString::fromLatin1(startupChecksPassed));
    }
}

void SelfCheckRunner::runSmokeTest()
{
    precondition(!smokeRunStarted_, "the smoke run starts once per process");
    smokeRunStarted_ = true;
    if (!application_) {
        return;
    }
    if (hooks.prepareTransportForSmokeRun) {
        hooks.prepareTransportForSmokeRun();
    } else if (Playback* playback = application_->playback()) {
        // The run plays real audio, silently, and writes no checkpoint.
        playback->setMuted(true);
        playback->setPersistSelection(false);
    }
    AppDelegate::standardDefaults()->removePersistentDomain(QString::fromLatin1(AppDelegate::smokeSuite));
    application_->installFreshFavorites();
    smokeLog(QString::fromLatin1(startLine));
}

} // namespace ferrotune
