#pragma once

// The application's handling of the welcome flow: which page the panel
// shows (the About card, a source form, the welcome page or the player) and
// at which height, the intro and the reveal on the visible welcome page,
// when the new catalogue counts as ready, and when a playback command leaves
// the welcome for the player. The flow's `changed` presents again whenever
// the panel is visible; showing the panel presents too.
//
// Main thread only. The panel, the player view and the forms are reached
// through the functions given, so this works before they exist.

#include <app/sources/SourceWelcomeFlow.h>
#include <app/views/sources/SourceWelcomeView.h>
#include <core/playback/PlaybackCommand.h>

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace ferrotune {

class AppearanceProvider;
class LibraryService;
class PlayerPanel;
class PlayerPresentationView;
class PlayerWindowView;
class PreferencesStore;
class SourceFormPageView;
class ProductAboutView;
struct BrowsingState;

class WelcomeHandling {
public:
    struct Sources {
        LibraryService& catalog;
        // The library's preferences (the connection registry), a new store per call.
        std::function<std::unique_ptr<PreferencesStore>()> defaults = {};
        // Null until runtime preparation built them.
        std::function<PlayerPanel*()> panel = {};
        std::function<AppearanceProvider*()> appearance = {};
        std::function<const BrowsingState*()> browsing = {};
        // The open pages that come before the welcome page.
        std::function<ProductAboutView*()> about = {};
        std::function<SourceFormPageView*()> importPage = {};
        std::function<SourceFormPageView*()> managementPage = {};
        // The player's height in its present layout (132 full, 64 compact).
        std::function<int()> playerHeight = {};
        // Either self-check mode.
        bool selfCheck = false;
        std::function<bool()> isAttemptRunning = {};
        // Open the forms (and show the panel for the import form).
        std::function<void()> presentImport = {};
        std::function<void()> presentManagement = {};
        // The catalogue could not be prepared: connect again, re-reading the manifest.
        std::function<void()> reconnect = {};
        // Drops the About card: forgets it and takes it out of the container.
        std::function<void()> dropAbout = {};
        // The panel was hidden: the source forms keep or close what they show.
        std::function<void()> formsPanelHidden = {};
        // The player page takes the keyboard.
        std::function<void()> focusPlayer = {};
    };

    static constexpr int pageHeight = 132;
    static constexpr int aboutHeight = 310;

    explicit WelcomeHandling(Sources sources);
    ~WelcomeHandling();
    WelcomeHandling(const WelcomeHandling&) = delete;
    WelcomeHandling& operator=(const WelcomeHandling&) = delete;

    SourceWelcomeFlow& flow() { return flow_; }
    // The page once a welcome phase was first presented.
    SourceWelcomeView* view() const { return view_; }

    // Enters welcome from the player when there is no active connection.
    void requireSourceWelcomeIfNeeded();
    // Chooses and shows the panel's page and its height.
    void prepareWelcomePresentation();
    // Starts the intro or the reveal on the visible welcome page.
    void activateWelcomePresentation();
    // Only while preparing: decides ready or unavailable once loading ended.
    void reconcileWelcomeCatalog();
    // An accepted play, toggle, next or previous leaves ready or revealing.
    void settleWelcomeForPlaybackCommand(const PlaybackCommand& command, const PlaybackCommandResult& result);
    // The welcome page's primary button.
    void performWelcomePrimaryAction();
    // The panel was hidden: the About card goes, the forms tidy up, the
    // animations end and a reveal counts as done.
    void welcomePanelHidden();
    // A source form opens or the panel hides: the About card never stays
    // in front of them.
    void dropAboutCard();
    // After a page in front closed: the primary button of the welcome page
    // in a welcome phase, else the player. Nothing without a panel.
    void focusWelcomeOrPlayer();
    // A group load begins: outside the player phase the page's animation
    // stops uncompleted and the flow prepares the catalogue.
    void beginCatalogLoad();
    // The rows to reveal, one list per player wheel.
    std::vector<QStringList> welcomeRevealRows() const;
    // The reels take the wheels' momentum setting.
    void setUsesSystemMomentum(bool uses);

private:
    PlayerPresentationView* container() const;
    PlayerWindowView* player() const;
    void resizePanel(int height);
    void showWelcomePage(PlayerPresentationView& container);
    bool registryHasConnections(bool activeOnly) const;

    Sources s_;
    SourceWelcomeFlow flow_;
    QPointer<SourceWelcomeView> view_;
    std::shared_ptr<bool> alive_;
};

} // namespace ferrotune
