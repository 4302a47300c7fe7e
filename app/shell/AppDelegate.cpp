#include <app/shell/AppDelegate.h>

#include <app/keyboard/KeyboardDispatch.h>

#include <app/shell/ApplicationShutdown.h>
#include <app/shell/Logging.h>
#include <app/shell/PanelPresentation.h>
#include <app/shell/StartupDiagnostics.h>
#include <app/shell/StartupWarmup.h>
#include <app/keyboard/KeyboardShortcut.h>
#include <app/views/sources/SourceImportView.h>
#include <app/views/sources/SourceWelcomeView.h>
#include <app/views/wheel/WheelPicker.h>
#include <runtime/support/Clock.h>
#include <app/shell/StatusMenu.h>
#include <app/engine/Playback.h>
#include <app/engine/PlaybackPreloader.h>
#include <app/listening/ListeningPolicy.h>
#include <app/listening/ListeningSession.h>
#include <app/listening/PlayerLayout.h>
#include <app/nowplaying/SystemNowPlayingController.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/window/PlayerWindowView.h>
#include <platform/appearance/AppearanceProvider.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <app/sources/SourceConnector.h>
#include <app/sources/SourcePages.h>
#include <app/sources/WelcomeHandling.h>
#include <app/texts/ShellTexts.h>
#include <core/library/Favorites.h>
#include <core/service/LibraryService.h>
#include <platform/credentials/CredentialWriter.h>
#include <platform/credentials/SecretServiceCredentialStore.h>
#include <platform/media/MediaPlayer.h>
#include <platform/preferences/PreferencesStore.h>
#include <platform/tray/TrayHostWatcher.h>
#include <platform/x11/X11WindowState.h>
#include <runtime/support/Precondition.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace ferrotune {
namespace {

void checkThread(const QObject& object)
{
    precondition(QThread::currentThread() == object.thread(), "AppDelegate used off the main thread");
}

// From a show of the panel to the media library's load: past its first
// frame, well before a first song can be asked for.
constexpr std::chrono::milliseconds mediaPreparationDelay{250};

} // namespace

AppDelegate::AppDelegate(LaunchOptions options, const SelfCheckModeMaker& makeSelfCheck, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      catalog_(std::make_unique<LibraryService>()),
      startup_(ApplicationStartup::create())
{
    QPointer<AppDelegate> self(this);
    PanelPresentation::Hooks hooks;
    hooks.prepareIfScheduled = [self] { return self && self->startup_->prepareIfScheduled(); };
    hooks.importFormOpen = [self] { return self && self->sourcePages_ && self->sourcePages_->importView(); };
    hooks.focusForShow = [self] {
        if (self) {
            focusOpenedPanel(self->panelFocusTargets());
        }
    };
    hooks.makeStatusMenu = [self]() -> std::unique_ptr<QMenu> { return self ? self->makeStatusMenu() : nullptr; };
    // The media library is opened only for the first song; once the user
    // opens the panel, it opens in the background, and the song player makes
    // its instance there, so the first song waits for neither. Both start a
    // moment after the panel is on screen: the library's load keeps a
    // processor busy, and the X server's answers to the show reach the main
    // thread through Qt's reader thread, which would queue behind it.
    hooks.willShow = [self] {
        QTimer::singleShot(mediaPreparationDelay, self.data(), [self] {
            prepareMediaPlayers();
            if (self && self->playback_) {
                self->playback_->preparePlayer();
            }
        });
    };
    hooks.prepareWelcomePresentation = [self] {
        if (self) {
            self->welcome_->prepareWelcomePresentation();
        }
    };
    hooks.activateWelcomePresentation = [self] {
        if (self) {
            self->welcome_->activateWelcomePresentation();
        }
    };
    presentation_ = std::make_unique<PanelPresentation>(options_.smokeMode, std::move(hooks));
    buildSourceConnector();
    buildWelcome();
    if (options_.anySelfCheckMode() && makeSelfCheck) {
        selfCheck_ = makeSelfCheck(*this);
    }
}

AppDelegate::~AppDelegate() = default;

std::unique_ptr<PreferencesStore> AppDelegate::libraryDefaults() const
{
    if (options_.smokeMode) {
        return std::make_unique<JsonFilePreferencesStore>(QString::fromLatin1(smokeSuite));
    }
    if (options_.uiTestMode) {
        return std::make_unique<JsonFilePreferencesStore>(QString::fromLatin1(uiTestSuite));
    }
    return standardDefaults();
}

std::unique_ptr<PreferencesStore> AppDelegate::standardDefaults()
{
    return std::make_unique<JsonFilePreferencesStore>();
}

FavoritesStore& AppDelegate::favorites()
{
    checkThread(*this);
    if (!favorites_) {
        favoritesDefaults_ = libraryDefaults();
        favorites_ = std::make_unique<FavoritesStore>(*favoritesDefaults_);
    }
    return *favorites_;
}

void AppDelegate::installFreshFavorites()
{
    checkThread(*this);
    if (favorites_) {
        favorites_->flushToPreferences();
    }
    favorites_.reset();
    favoritesDefaults_.reset();
    favorites();
}

void AppDelegate::applicationDidFinishLaunching()
{
    checkThread(*this);
    QPointer<AppDelegate> self(this);
    startup_->start(
        [self] {
            if (self) {
                self->installStatusItem();
            }
            StartupDiagnostics::mark(StartupDiagnostics::Stage::statusItemConfigured);
        },
        &ApplicationStartup::afterInitialUpdate,
        [self] {
            if (self) {
                self->prepareApplicationRuntime();
            }
        });
}

void AppDelegate::installStatusItem()
{
    if (options_.smokeMode) {
        return;
    }
    // On X11 the tray host is watched, so the panel can become an ordinary
    // window when the host goes away and go back to the tray when one starts.
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        trayWatcher_ = std::make_unique<TrayHostWatcher>();
        QPointer<AppDelegate> self(this);
        trayWatcher_->onChange = [self](bool) {
            if (self) {
                self->presentation_->setTrayAvailable(self->isTrayAvailable());
            }
        };
    }
    presentation_->installStatusItem(isTrayAvailable(), desktopAppearance());
}

AppearanceProvider& AppDelegate::desktopAppearance()
{
    if (!appearance_) {
        appearance_ = std::make_unique<AppearanceProvider>(AppearanceProvider::Source::desktop);
    }
    return *appearance_;
}

bool AppDelegate::isTrayAvailable() const
{
    if (!trayWatcher_ || !trayWatcher_->isWatching()) {
        return QSystemTrayIcon::isSystemTrayAvailable();
    }
    // Qt also shows the icon through a status notifier host over D-Bus.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const bool statusNotifier =
        bus.isConnected() && bus.interface() &&
        bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value();
    return trayWatcher_->isAvailable() || statusNotifier;
}

void AppDelegate::prepareApplicationRuntime()
{
    using Stage = StartupDiagnostics::Stage;
    StartupDiagnostics::mark(Stage::runtimeBegin);
    buildPlayback();
    if (!options_.anySelfCheckMode()) {
        buildNowPlaying();
    }
    StartupDiagnostics::mark(Stage::mediaCommandsRegistered);
    if (options_.uiTestMode) {
        // Every interface test starts from empty preferences of its own suite.
        standardDefaults()->removePersistentDomain(QString::fromLatin1(uiTestSuite));
    }
    if (options_.anySelfCheckMode()) {
        playback_->setPersistSelection(false);
    }

    buildPanel();
    StartupDiagnostics::mark(Stage::playerPrepared);

    const std::optional<bool> storedMomentum =
        options_.anySelfCheckMode() ? std::optional<bool>(true) : standardDefaults()->boolean(momentumKey);
    setWheelMomentum(storedMomentum.value_or(true));
    buildListening();
    restoreExperiencePreferences();
    bindPlayerView();
    if (options_.muted) {
        playback_->setMuted(true);
    }

    if (!options_.smokeMode) {
        presentation_->installOutsideClickMonitors();
    }
    configureShortcuts();
    finishPreparation();
}

void AppDelegate::finishPreparation()
{
    using Stage = StartupDiagnostics::Stage;
    if (options_.shortcutSmokeTest) {
        // The shortcut checks in place of the source connection.
        if (selfCheck_) {
            selfCheck_->runShortcutSmokeTest();
        }
        return;
    }
    StartupDiagnostics::mark(Stage::sourceRestoreBegin);
    sources_->connect(false);
    StartupDiagnostics::mark(Stage::runtimeReady);

    if (selfCheck_) {
        selfCheck_->runtimePrepared();
    }
    if (options_.smokeMode) {
        return;
    }
    if (!options_.anySelfCheckMode()) {
        warmUp();
    }
    QPointer<AppDelegate> self(this);
    if (options_.showWindow || presentation_->isFallbackWindow()) {
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) {
                    self->showPlayer();
                }
            },
            Qt::QueuedConnection);
    }
}

void AppDelegate::restoreExperiencePreferences()
{
    const auto defaults = libraryDefaults();
    vocabulary_.style = restoredVocabularyStyle(*defaults);
    if (windowView_) {
        windowView_->setVocabulary(vocabulary_);
    }
    if (listening_) {
        listening_->policy().restoreExperiencePreferences(*defaults);
    }
}

ShutdownSteps AppDelegate::shutdownSteps()
{
    QPointer<AppDelegate> self(this);
    // Each step on a feature that may not exist yet: the gate has already
    // said whether it runs.
    const auto on = [self](auto member, auto action) {
        return [self, member, action] {
            if (self && (self->*member)) {
                action(*(self->*member));
            }
        };
    };
    ShutdownSteps steps;
    steps.stopWelcomeAnimation = on(&AppDelegate::sourcePages_, [](SourcePages& pages) { pages.stopWelcomeAnimation(); });
    steps.clearImportForm = on(&AppDelegate::sourcePages_, [](SourcePages& pages) { pages.dropImportForm(); });
    steps.dropImportDraft = on(&AppDelegate::sourcePages_, [](SourcePages& pages) { pages.dropImportDraft(); });
    steps.cancelSourceTasks = on(&AppDelegate::sources_, [](SourceConnector& sources) { sources.cancelTasks(); });
    steps.shutdownSourceService =
        on(&AppDelegate::sources_, [](SourceConnector& sources) { sources.shutdownService(); });
    steps.stopShortcuts = on(&AppDelegate::keyboard_, [](KeyboardDispatch& keyboard) { keyboard.shutdown(); });
    steps.shutdownNowPlaying =
        on(&AppDelegate::nowPlaying_, [](SystemNowPlayingController& nowPlaying) { nowPlaying.shutdown(); });
    steps.cancelCatalogTasks =
        on(&AppDelegate::listening_, [](ListeningSession& listening) { listening.cancelCatalogTasks(); });
    steps.cancelPlaybackRequests =
        on(&AppDelegate::listening_, [](ListeningSession& listening) { listening.requests().cancel(); });
    steps.invalidatePreparedMetadata = on(&AppDelegate::listening_, [](ListeningSession& listening) {
        listening.links().invalidatePreparedMetadata();
    });
    // The pause writes a last checkpoint; it is on disk before the steps end.
    steps.pauseTransport = on(&AppDelegate::playback_, [](Playback& playback) {
        playback.pauseTransport();
        playback.flushCheckpoint();
    });
    // Only a store that was ever opened can hold pending writes; last, so a
    // pending favourites write reaches the store before exit.
    steps.flushFavorites =
        on(&AppDelegate::favorites_, [](FavoritesStore& favorites) { favorites.flushToPreferences(); });
    return steps;
}

void AppDelegate::applicationWillTerminate()
{
    checkThread(*this);
    const auto before = runTermination(*startup_, shutdownSteps());
    qCInfo(lcAppShell) << "terminated from the start-up state" << toRaw(before);
    // Last: every preference the steps changed is written and synced. The
    // program is ending; this is the one place the main thread waits for
    // the preferences' writers.
    if (!JsonFilePreferencesStore::flushAll()) {
        qCWarning(lcAppShell) << "some preferences could not be written before the end";
    }
    presentation_->hidePanel();
    if (presentation_->statusItem()) {
        presentation_->statusItem()->hide();
    }
}

bool AppDelegate::applicationShouldHandleReopen()
{
    checkThread(*this);
    if (options_.smokeMode) {
        return false;
    }
    showPlayer();
    return true;
}

void AppDelegate::showPlayer()
{
    presentation_->showPlayer();
}

void AppDelegate::quit()
{
    checkThread(*this);
    if (playback_) {
        playback_->pauseTransport();
    }
    endEventLoop();
}

void AppDelegate::endEventLoop()
{
    // Not QCoreApplication::quit(): that first asks every window to close
    // and gives up when one refuses, as the panel does (a close only hides
    // it), so the program would go on running while the panel is shown.
    QCoreApplication::exit(0);
}

void AppDelegate::warmUp()
{
    // The keyring's connection and GLib's workers, which the first call
    // would otherwise set up on the main thread.
    warmUpInBackground([] { SecretServiceCredentialStore::connectAhead(); });
    StartupWarmup::run(warmUpSteps(), this);
}

std::vector<std::function<void()>> AppDelegate::warmUpSteps()
{
    QPointer<AppDelegate> self(this);
    return {
        [] { static_cast<void>(displayNameLayout()); },
        [] { prepareFloatingHints(); },
        [self] {
            if (self) {
                AppearanceProvider& appearance = self->desktopAppearance();
                SourceWelcomeView page(appearance, WheelEnvironment{&Clock::system(), &Scheduler::qt(), &appearance, {}});
                page.resize(250, WelcomeHandling::pageHeight);
                renderOffscreen(page);
            }
        },
        [self] {
            if (self) {
                SourceImportView form(self->desktopAppearance());
                form.resize(SourceImportView::pageWidth, SourceImportView::pageHeight);
                renderOffscreen(form);
            }
        },
        [self] {
            if (self) {
                self->drawStatusMenuUnseen();
            }
        },
    };
}

} // namespace ferrotune
