#pragma once

// The application object: the composition root. It builds, owns and wires
// the long-lived services, the views and the feature objects, and offers the
// operations other code calls by name, each forwarding to the feature that
// does the work. Exactly one exists; main creates it before the event loop
// runs and it lives until the process exits.
//
// Life cycle:
//   - construction reads the flags and builds the services that need no view;
//     no window and no tray icon yet;
//   - applicationDidFinishLaunching() installs the tray icon and schedules the
//     runtime preparation after the first event-loop pass (or at once when
//     the user opens the panel first);
//   - applicationWillTerminate() runs the termination steps (connected to the
//     application's aboutToQuit, so quit(), SIGTERM and SIGINT all end there).
//
// Main thread only.

#include <app/shell/ApplicationShutdown.h>
#include <app/shell/ApplicationStartup.h>
#include <app/shell/LaunchOptions.h>
#include <app/shell/SelfCheckMode.h>
#include <app/sources/SourceConnector.h>
#include <core/catalog/CatalogColumn.h>
#include <core/library/ProviderRegistry.h>
#include <core/library/Vocabulary.h>
#include <core/playback/PlaybackCommand.h>
#include <core/policy/ListeningScope.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace ferrotune {

class AppearanceProvider;
class CredentialStore;
class CredentialWriter;
class FavoritesStore;
class KeyboardDispatch;
class LibraryService;
class ListeningSession;
class PanelPresentation;
struct PanelFocusTargets;
class Playback;
class PlaybackPreloader;
class PlayerLayout;
class PlayerPanel;
class PlayerWindowView;
class ProductAboutView;
class RandomSource;
class SystemNowPlayingController;
class PreferencesStore;
class SourceConnectionConfiguration;
class SourceConnector;
class TrayHostWatcher;
class SourcePages;
class WelcomeHandling;
struct StatusMenuActions;
struct StatusMenuState;

class AppDelegate final : public QObject {
    Q_OBJECT

public:
    // Preference suites of the self-check modes.
    static constexpr const char* smokeSuite = "app.ferrotune.player.smoke";
    static constexpr const char* uiTestSuite = "app.ferrotune.player.ui-test";
    // The global shortcuts' suite in the smoke and interface-test modes.
    static constexpr const char* shortcutsTestSuite = "app.ferrotune.player.shortcuts-test";
    // Preference keys of the experience settings.
    static constexpr const char* momentumKey = "usesSystemScrollMomentum";
    static constexpr const char* hidesExcludedKey = "hidesExcludedContent";
    static constexpr const char* randomStrategyKey = "randomStrategy";

    // In a self-check mode, makeSelfCheck (when given) makes the self-check
    // side; without it the mode's checks never run.
    explicit AppDelegate(LaunchOptions options, const SelfCheckModeMaker& makeSelfCheck = {},
                         QObject* parent = nullptr);
    ~AppDelegate() override;

    // Tests only, before applicationDidFinishLaunching: the random picks of
    // next and of the look-ahead draw from random (the system's otherwise),
    // which must outlive this object.
    void drawRandomPicksFrom(RandomSource& random) { randomPicks_ = &random; }

    // Application life cycle.
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    // The termination steps over this object's features, each set.
    ShutdownSteps shutdownSteps();
    // Another start asked for the player: shows it (not in smoke mode).
    bool applicationShouldHandleReopen();

    // Places, shows and focuses the panel (after the start-up gate's check).
    void showPlayer();
    // The status menu's Quit: pauses the transport, then ends the event loop.
    void quit();
    // Ends the event loop with status 0, whatever windows are shown; the
    // termination steps follow (aboutToQuit).
    static void endEventLoop();

    // The preferences store of the library, the settings and the source
    // connections: the smoke suite in smoke mode, else the UI-test suite in
    // UI-test mode, else the standard store. A new store object every time.
    std::unique_ptr<PreferencesStore> libraryDefaults() const;
    // The standard store, whatever the mode.
    static std::unique_ptr<PreferencesStore> standardDefaults();

    // Services built on first use and kept until exit.
    FavoritesStore& favorites();
    // Replaces the favourites store with a new one over the library suite.
    void installFreshFavorites();
    LibraryService& catalog() { return *catalog_; }

    // The source connections: the active connection's service, its providers
    // and the connection attempts.
    SourceConnector& sources() { return *sources_; }
    // The welcome flow and the page the panel shows.
    WelcomeHandling& welcome() { return *welcome_; }
    // The import form and the management page in the panel.
    SourcePages& sourcePages() { return *sourcePages_; }
    // The keyring of the tokens: the desktop's Secret Service, or one in
    // memory in the self-check modes, which never touch the user's keyring.
    CredentialStore& credentials() { return *credentials_; }
    // The import form's path: tests the connection, stores it (token in the
    // keyring, connection in the library's preferences), replaces the current
    // source and connects. done gets true, or false with the form's text.
    void testAndSaveSourceConnection(const SourceConnectionConfiguration& configuration,
                                     std::function<void(bool ok, const QString& message)> done = {});

    ApplicationStartup& startup() { return *startup_; }
    PanelPresentation& presentation() { return *presentation_; }
    const LaunchOptions& options() const noexcept { return options_; }
    bool smokeMode() const noexcept { return options_.smokeMode; }
    bool uiTestMode() const noexcept { return options_.uiTestMode; }
    // The self-check side of the program; null outside the self-check modes.
    SelfCheckMode* selfCheck() const { return selfCheck_.get(); }

    // The panel's window once runtime preparation has built it.
    QWidget* panelWindow() const;
    PlayerPanel* panel() const { return panel_.get(); }
    PlayerWindowView* windowView() const;
    bool isPanelPinned() const;

    // The audio engine and the preloader, built with the panel.
    Playback* playback() const { return playback_.get(); }
    PlaybackPreloader* audioPreloader() const { return audioPreloader_.get(); }
    // Browsing and listening, built with the panel.
    ListeningSession* listening() const { return listening_.get(); }

    // The one path of every playback command: the controller, then the
    // welcome flow settled, then a refusal reported. Before the player
    // exists every command is refused as having nothing to play.
    PlaybackCommandResult sendPlaybackCommand(const PlaybackCommand& command);
    // The same path as a function other features keep.
    std::function<PlaybackCommandResult(const PlaybackCommand&)> playbackCommandSender();

    // The status menu of this moment, with a fresh live panel keys menu (the
    // previous one stops recording and goes).
    std::unique_ptr<QMenu> makeStatusMenu();
    // The status menu as the next one will look, drawn once where nobody
    // sees it; nothing live changes: it has a panel keys menu of its own, so
    // the live one, and any recording in it or in the global key recorder,
    // stay as they are.
    void drawStatusMenuUnseen();
    StatusMenuState statusMenuState() const;

    // Status menu actions.
    void togglePlayerPin();
    void toggleCompactMode();
    void switchPlatform(const QString& providerID);
    void manageSourceConnections();
    void toggleExcludedVisibility();
    void toggleLessRepetition();
    void toggleSystemMomentum();
    void toggleRestaurantVocabulary();
    void showProductAbout();
    // Drops the About card and shows the page the application state asks for.
    void dismissProductAbout();
    // Only drops the card (a source form opens, the panel hides).
    void dropProductAbout();
    ProductAboutView* aboutView() const;

    // Starts loading the active provider's catalogue onto the wheels.
    void loadGroups();
    // Switches the active provider with a full browsing reset.
    void selectProvider(const QString& providerID);
    // The full (true) or compact layout of the player.
    void setLayout(bool expanded);
    PlayerLayout* playerLayout() const { return layout_.get(); }

    // Applies the momentum choice and stores it outside the self-check modes.
    void setSystemScroll(bool enabled);

    const ProductLexicon& vocabulary() const noexcept { return vocabulary_; }
    // The registered providers, in the registry's order.
    const ProviderRegistry& providers() const;
    bool hidesExcludedContent() const;
    RandomStrategy randomStrategy() const;
    bool usesSystemMomentum() const noexcept { return usesSystemMomentum_; }

    // The keyboard (global hot keys, panel keys); from runtime preparation on.
    KeyboardDispatch* keyboard() const { return keyboard_.get(); }

    // The start-up warm-up's steps, in the order warmUp runs them, one to a
    // turn of the event loop.
    std::vector<std::function<void()>> warmUpSteps();

private:
    void prepareApplicationRuntime();
    void buildPlayback();
    void buildPanel();
    void buildListening();
    // The desktop's media controls (not in the self-check modes).
    void buildNowPlaying();
    void updateNowPlaying();
    void bindPlayerView();
    void focusPlayerPage();
    // What the panel-open focus rule (focusOpenedPanel) chooses from now.
    PanelFocusTargets panelFocusTargets() const;
    // Sets the momentum choice on the three wheels.
    void setWheelMomentum(bool enabled);
    void restoreExperiencePreferences();
    void finishPreparation();
    StatusMenuActions statusMenuActions();
    // Pays ahead, in small steps after start-up, what the first panel,
    // import and status menu would otherwise pay when they first show.
    void warmUp();
    void installStatusItem();
    // The desktop's light or dark look, followed by the tray icon and the
    // panel; made on first use.
    AppearanceProvider& desktopAppearance();
    void configureShortcuts();
    bool isTrayAvailable() const;
    void buildSourceConnector();
    void buildWelcome();
    // The welcome flow's side of browsing and the command path.
    void connectWelcomeToListening();
    // After the player exists: the catalogue refresh renews the manifest.
    void connectSourcesToBrowsing();
    // The header's retry: the import form, or connecting again.
    std::function<void()> sourceRetry(SourceConnectionHost::Retry retry);
    // The active provider's artwork hosts and column names.
    void updateSourceLabels();

    const LaunchOptions options_;
    std::unique_ptr<LibraryService> catalog_;
    // Shared with the token writes queued on the writer's worker.
    std::shared_ptr<CredentialStore> credentials_;
    std::unique_ptr<CredentialWriter> credentialWriter_;
    std::unique_ptr<SourceConnector> sources_;
    std::unique_ptr<WelcomeHandling> welcome_;
    std::unique_ptr<SourcePages> sourcePages_;
    const std::shared_ptr<ApplicationStartup> startup_;

    // Experience preferences (the rest belong to listening).
    ProductLexicon vocabulary_;
    bool usesSystemMomentum_ = true;
    RandomSource* randomPicks_ = nullptr;

    // The store the favourites write to; it outlives them.
    std::unique_ptr<PreferencesStore> favoritesDefaults_;
    std::unique_ptr<FavoritesStore> favorites_;
    std::unique_ptr<SelfCheckMode> selfCheck_;

    std::unique_ptr<PanelPresentation> presentation_;
    std::unique_ptr<TrayHostWatcher> trayWatcher_;

    // The store the engine writes its checkpoint to; it outlives the engine.
    std::unique_ptr<PreferencesStore> playbackDefaults_;
    std::unique_ptr<Playback> playback_;
    std::unique_ptr<PlaybackPreloader> audioPreloader_;
    std::unique_ptr<AppearanceProvider> appearance_;
    std::unique_ptr<PlayerPanel> panel_;
    QPointer<PlayerWindowView> windowView_;
    // The About card while it is shown; a new card for every showing.
    QPointer<ProductAboutView> aboutView_;
    std::unique_ptr<PlayerLayout> layout_;
    std::unique_ptr<SystemNowPlayingController> nowPlaying_;
    // Declared last: destroyed first, before the view and the engine it drives.
    std::unique_ptr<ListeningSession> listening_;
    std::unique_ptr<KeyboardDispatch> keyboard_;
};

} // namespace ferrotune
