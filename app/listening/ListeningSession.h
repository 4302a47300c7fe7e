#pragma once

// Browsing and listening put together: the shared browsing state, the media
// request coordinator, and the features (catalogue loading, paging, the
// projection onto the player view, preview and grace, playing the
// selection, command handling), each linked to the others through one
// PlayerLinks. The application builds one session once the player view
// exists and offers its operations by name; tests build one over a fake
// catalogue, a null audio engine and manual time.
//
// Main thread only. The engine, preloader, library and view outlive it.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/CatalogRefresh.h>
#include <app/browsing/ListeningFacts.h>
#include <app/browsing/PlayerLinks.h>
#include <core/catalog/CatalogColumn.h>
#include <core/playback/PlaybackCommand.h>
#include <core/wheel/WheelPhysics.h>

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

namespace ferrotune {

class CatalogLoader;
class CatalogRefresh;
class CollectionPager;
class FavoriteToggling;
class FavoritesStore;
class ListeningPolicy;
class MetadataWarming;
class PlaybackRestoration;
class VisibleSelection;
class LibraryService;
class Playback;
class PlaybackCommandHandler;
class PlaybackPreloader;
class PlaybackRequestCoordinator;
class PlayerProjection;
class PlayerWindowView;
class PreferencesStore;
class SelectionPlayback;
class SongPreview;
class Clock;
class Scheduler;

class ListeningNavigation;
class ListeningRules;
class NavigationApplier;
class NextTrackPreparation;
class RandomSource;

class ListeningSession {
public:
    struct Environment {
        LibraryService& catalog;
        Playback& playback;
        PlaybackPreloader& preloader;
        PlayerWindowView& view;
        Clock& clock;
        Scheduler& scheduler;
        // The store of the library (a new object per call).
        std::function<std::unique_ptr<PreferencesStore>()> defaults;
        // The tray icon's tooltip; unset without a tray icon.
        std::function<void(const QString& text)> setStatusItemToolTip;
        // What the smoke run's trace hears; unset outside it.
        ListeningTrace trace;
        bool smokeMode = false;
        bool selfCheckMode = false;
        // Draws the random picks (the system's when unset).
        RandomSource* random = nullptr;
        // The favourites store (it may be replaced between calls); unset, the
        // session keeps favourites of its own in memory.
        std::function<FavoritesStore&()> favorites;
    };

    explicit ListeningSession(Environment environment);
    ~ListeningSession();
    ListeningSession(const ListeningSession&) = delete;
    ListeningSession& operator=(const ListeningSession&) = delete;

    // Sets the view's play and seek callbacks and the engine's callbacks.
    void bindPlayerCallbacks();

    // The one command path of every input.
    PlaybackCommandResult sendPlaybackCommand(const PlaybackCommand& command);

    // Operations other features call by name.
    void loadGroups();
    void chooseGroup(std::int64_t index);
    void chooseCollection(std::int64_t index);
    void beginBrowsing();
    void previewSong(std::int64_t index);
    void cancelPendingPlayback(bool preservingPreparedAudio);
    void cancelAutomaticSelection();
    // Lock and exclusion gestures of the reels and keys.
    void togglePlaybackLock(CatalogColumn column);
    void togglePlaybackExclusion(CatalogColumn column);
    void unlockPlayback(CatalogColumn column);
    void updateHeader();
    void updateControls();
    // Re-reads the catalogue from the source (lock and exclusions cleared).
    void refreshCatalog();
    // A refresh's task is still running.
    bool isRefreshingCatalog() const;
    // How a refresh renews the source's manifest and reads the selected
    // provider from it (none without a connection).
    void setSourceRefresh(CatalogRefresh::SourceRefresh refresh) { sourceRefresh_ = std::move(refresh); }
    // The active provider's last playback: the engine restores its stored
    // queue and the header shows the song until the groups have loaded.
    void restoreLastPlayback(const QString& providerID);
    // Shutdown: cancels the catalogue loads.
    void cancelCatalogTasks();
    // Ends every pending catalogue load and the paging: their counters move
    // so late answers are dropped, the loading flags clear and the reels
    // answer again.
    void stopLoads();
    // The source or the provider changed: drops everything of the old
    // catalogue (loads, paging, refresh, navigation, pending playback and
    // requests, the listening rules, the lists, the reels and the header)
    // and the engine forgets its source.
    void resetForSourceChange();
    // Something moves on the reels or a request is under way: a changed
    // provider description waits for a quieter moment.
    bool isBusy() const;

    BrowsingState& state() { return state_; }
    const BrowsingState& state() const { return state_; }
    // The links other parts of the program fill for the seams they own
    // (welcome flow, navigation, metadata warming, exclusions).
    PlayerLinks& links() { return links_; }
    const ListeningFacts& facts() const { return *facts_; }
    PlaybackCommandHandler& commands() { return *commands_; }
    PlaybackRequestCoordinator& requests() { return *requests_; }
    SongPreview& preview() { return *preview_; }
    CatalogLoader& loader() { return *loader_; }
    CollectionPager& pager() { return *pager_; }
    PlayerProjection& projection() { return *projection_; }
    ListeningNavigation& navigation() { return *navigation_; }
    NavigationApplier& applier() { return *applier_; }
    ListeningRules& rules() { return *rules_; }
    NextTrackPreparation& preparation() { return *preparation_; }
    FavoriteToggling& favorites() { return *favorites_; }
    ListeningPolicy& policy() { return *policy_; }
    PlaybackRestoration& restoration() { return *restoration_; }
    VisibleSelection& visibleSelection() { return *visible_; }
    MetadataWarming& warming() { return *warming_; }

private:
    void fillLinks();
    void buildNavigation();
    void buildPolicy();

    Environment env_;
    BrowsingState state_;
    PlayerLinks links_;
    std::unique_ptr<PlaybackRequestCoordinator> requests_;
    std::unique_ptr<ListeningFacts> facts_;
    std::unique_ptr<PlayerProjection> projection_;
    std::unique_ptr<SelectionPlayback> selection_;
    std::unique_ptr<PlaybackCommandHandler> commands_;
    std::unique_ptr<SongPreview> preview_;
    std::unique_ptr<CatalogLoader> loader_;
    std::unique_ptr<CollectionPager> pager_;
    std::unique_ptr<CatalogRefresh> refresh_;
    std::unique_ptr<NextTrackPreparation> preparation_;
    std::unique_ptr<NavigationApplier> applier_;
    std::unique_ptr<ListeningNavigation> navigation_;
    std::unique_ptr<ListeningRules> rules_;
    std::unique_ptr<PreferencesStore> ownFavoritesDefaults_;
    std::unique_ptr<FavoritesStore> ownFavorites_;
    std::unique_ptr<FavoriteToggling> favorites_;
    std::unique_ptr<ListeningPolicy> policy_;
    std::unique_ptr<VisibleSelection> visible_;
    std::unique_ptr<PlaybackRestoration> restoration_;
    std::unique_ptr<MetadataWarming> warming_;
    CatalogRefresh::SourceRefresh sourceRefresh_;
};

} // namespace ferrotune
