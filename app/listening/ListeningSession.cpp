/*
 * Builds the browsing and listening features over one shared state and one set of links, then
 * joins them to the player view and the engine. Construction follows dependency order, because a
 * feature that takes another by reference needs it to exist already; where two need each other,
 * one side gets a lambda that looks the other up when called. Once the features stand, the links
 * are filled so that they can reach one another. Binding the player callbacks is a separate, later
 * step that turns view input and engine events into commands or display updates. The public
 * operations mostly forward to the feature that does the work.
 */
#include <app/listening/ListeningSession.h>

#include <app/browsing/CatalogLoader.h>
#include <app/browsing/CatalogRefresh.h>
#include <app/browsing/CollectionPager.h>
#include <app/browsing/PlayerProjection.h>
#include <app/engine/Playback.h>
#include <app/engine/PlaybackPreloader.h>
#include <app/listening/ListeningNavigation.h>
#include <app/listening/ListeningRules.h>
#include <app/listening/NavigationApplier.h>
#include <app/listening/NextTrackPreparation.h>
#include <app/listening/FavoriteToggling.h>
#include <app/listening/ListeningPolicy.h>
#include <app/listening/MetadataWarming.h>
#include <app/listening/PlaybackCommandHandler.h>
#include <app/listening/PlaybackRestoration.h>
#include <app/listening/VisibleSelection.h>
#include <app/listening/SelectionPlayback.h>
#include <app/listening/SongPreview.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/library/Favorites.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <core/service/LibraryService.h>
#include <platform/preferences/PreferencesStore.h>

#include <QPointer>

namespace ferrotune {

// The order of the steps matters: a dereferenced member such as *facts_ or *selection_ must have
// been built above its use. Lambdas that capture this may name members built further down, as long
// as nobody calls them before the constructor is through.
ListeningSession::ListeningSession(Environment environment) : env_(std::move(environment))
{
    PlaybackPreloader* preloader = &env_.preloader;
    LibraryService* catalog = &env_.catalog;
    // The preloader answers a song it prepared; any other song is resolved
    // directly. Both outlive the session and so its coordinator.
    requests_ = std::make_unique<PlaybackRequestCoordinator>([preloader, catalog](Song song, std::stop_token stop) {
        // The descriptor's id is read at each request and not once at construction, so a song
        // resolved after the id has changed goes out with the new one.
        return preloader->resolve(std::move(song), catalog->descriptor().id, std::move(stop));
    });
    facts_ = std::make_unique<ListeningFacts>(
        ListeningFacts::Sources{state_, env_.catalog, env_.playback, *requests_, env_.view, links_});
    // The projection needs the command state, but commands_ is built two steps later. The lambda
    // reads the pointer when it runs, so the projection must not ask for that state during its own
    // construction.
    projection_ = std::make_unique<PlayerProjection>(PlayerProjection::Sources{
        state_, env_.catalog, env_.playback, *requests_, env_.view, *facts_, links_,
        [this] { return commands_->playbackCommandState(); }, env_.setStatusItemToolTip, env_.selfCheckMode});
    // This feature and the command handler need each other. The handler takes the finished object
    // below, so this side gets lambdas for commands_ and, likewise, for navigation_. The false
    // passed on marks a rejection reported from here as not automatic.
    selection_ = std::make_unique<SelectionPlayback>(SelectionPlayback::Sources{
        state_, env_.catalog, env_.playback, env_.preloader, *requests_, env_.view, *facts_, links_,
        [this](const PlaybackCommandRejection& rejection) { commands_->reportUnavailable(rejection, false); },
        [this](const PlaybackNavigationContext& context) { return navigation_->navigationPolicyMatches(context); },
        env_.smokeMode});
    commands_ = std::make_unique<PlaybackCommandHandler>(PlaybackCommandHandler::Sources{
        state_, env_.catalog, env_.playback, *requests_, env_.view, *facts_, links_, *selection_, env_.random});
    // The preview gets the session's own stopLoads, which ends the loader's loads and the paging
    // together. Both are built further down, so the callback may run only after construction.
    preview_ = std::make_unique<SongPreview>(SongPreview::Sources{
        state_, env_.catalog, env_.playback, env_.preloader, *requests_, env_.view, *facts_, links_, env_.clock,
        env_.scheduler,
        [this] { stopLoads(); },
        env_.smokeMode});
    // Runs before the pager exists. That works because the policy reaches the pager through a
    // lambda; the loader and pager below could not be moved above their own dependencies so
    // freely.
    buildPolicy();
    // These three lambdas go to the loader, and the collection one to the pager too. The links are
    // still unset here, so each is looked up at call time, and an unset link gives an empty index
    // set instead of a call to an empty function.
    const auto favoriteGroups = [this] { return links_.favoriteGroupIndices ? links_.favoriteGroupIndices() : WheelIndexSet{}; };
    const auto favoriteCollections = [this] {
        return links_.favoriteCollectionIndices ? links_.favoriteCollectionIndices(state_.collections) : WheelIndexSet{};
    };
    const auto favoriteSongs = [this](const std::vector<Song>& songs) {
        return links_.favoriteSongIndices ? links_.favoriteSongIndices(songs) : WheelIndexSet{};
    };
    loader_ = std::make_unique<CatalogLoader>(CatalogLoader::Sources{
        state_, env_.catalog, env_.playback, env_.view, *projection_, *facts_, links_, env_.defaults, favoriteGroups,
        favoriteCollections, favoriteSongs, env_.selfCheckMode});
    pager_ = std::make_unique<CollectionPager>(
        CollectionPager::Sources{state_, env_.catalog, env_.view, links_, env_.scheduler, favoriteCollections});
    // The source refresh is fetched through a lambda because setSourceRefresh can set it at a
    // later time; a copy taken here would stay empty.
    refresh_ = std::make_unique<CatalogRefresh>(CatalogRefresh::Sources{
        state_, env_.catalog, env_.view, *projection_, links_, [this] { return sourceRefresh_; }});
    buildNavigation();
    restoration_ = std::make_unique<PlaybackRestoration>(PlaybackRestoration::Sources{
        state_, env_.catalog, env_.playback, env_.view, *projection_, *facts_, links_, env_.selfCheckMode});
    fillLinks();
    // Connected last, so that a change in the coordinator finds the projection, the command
    // handler and the links in place when it updates the header.
    requests_->setOnChange([this] { projection_->updateHeader(); });
}

// The body runs before the members are destroyed, so the callbacks are cut while the features
// behind them still exist. The members then go in reverse order of declaration, which leaves env_,
// state_ and links_ alive until the features that refer to them are gone.
ListeningSession::~ListeningSession()
{
    // The engine and the view outlive the session: nothing of theirs may
    // call back into it afterwards.
    requests_->setOnChange(nullptr);
    env_.playback.setCallbacks({});
    env_.view.onPlay = nullptr;
    env_.view.onRetry = nullptr;
    env_.view.progressView()->onSeek = nullptr;
}

// Needs the command handler, selection playback, loader and pager to be built already. Preparation
// and navigation are both given the navigator of the command controller, the same one that
// bindPlayerCallbacks tells about started songs.
void ListeningSession::buildNavigation()
{
    preparation_ = std::make_unique<NextTrackPreparation>(NextTrackPreparation::Sources{
        state_, env_.catalog, env_.playback, env_.preloader, *requests_, *facts_, links_,
        commands_->controller().navigator(), env_.clock, nullptr, env_.random});
    // The applier comes before the navigation, which calls it, and so reaches back through a
    // lambda to stop the watchdog.
    applier_ = std::make_unique<NavigationApplier>(NavigationApplier::Sources{
        state_, env_.catalog, env_.playback, env_.view, *facts_, links_, *selection_,
        [this] {
            // Selection loads and paging are ended together, and the pager's failure note is
            // cleared from the view, so no note about the abandoned paging stays behind.
            loader_->cancelSelectionLoads();
            pager_->cancel();
            CollectionPager::clearFailureNote(env_.view);
        },
        [this](const LibrarySelection& selection) { preparation_->prepareAudio(selection); }, env_.defaults,
        [this] { navigation_->stopWatchdog(); }, env_.selfCheckMode, nullptr});
    navigation_ = std::make_unique<ListeningNavigation>(ListeningNavigation::Sources{
        state_, env_.catalog, env_.playback, *requests_, env_.view, *facts_, links_,
        commands_->controller().navigator(), env_.clock, env_.scheduler,
        [this](const PlaybackCommandRejection& rejection, bool automatic) {
            commands_->reportUnavailable(rejection, automatic);
        },
        [this](const PlaybackNavigation& navigation) { return preparation_->takeNextAudioPlan(navigation); },
        [this](const PlaybackNavigationPlan& plan, const PlaybackNavigationContext& context,
               const PlaybackTransitionTiming& timing) {
            // Unpacks the plan: the applier gets the selection, whether to animate and the history
            // entry, next to the context and timing that travel with it.
            applier_->applySelection(plan.selection, plan.animated, plan.historyEntryID, context, timing);
        },
        [this] { applier_->failRandom(); }, [this] { applier_->showModelOnWheels(false); }, nullptr, env_.random});
    rules_ = std::make_unique<ListeningRules>(
        ListeningRules::Sources{state_, env_.catalog, env_.playback, env_.view, *facts_, links_,
                                [this] { pager_->restartHiddenPageScan(); }, env_.selfCheckMode});
}

// Fills in a favourites store if the environment has none, then builds the features that depend on
// favourites. The order inside is fixed, since the policy and the warming ask the favourites
// feature.
void ListeningSession::buildPolicy()
{
    // The fallback is written back into env_.favorites, so later code has one way to get the store
    // whether or not the application supplied it. The preferences are declared before the store
    // that uses them and are therefore destroyed after it.
    if (!env_.favorites) {
        ownFavoritesDefaults_ = std::make_unique<InMemoryPreferencesStore>();
        ownFavorites_ = std::make_unique<FavoritesStore>(*ownFavoritesDefaults_);
        FavoritesStore* own = ownFavorites_.get();
        env_.favorites = [own]() -> FavoritesStore& { return *own; };
    }
    favorites_ = std::make_unique<FavoriteToggling>(
        FavoriteToggling::Sources{state_, env_.catalog, env_.view, *facts_, links_, env_.favorites});
    // A plain pointer is enough for the lambdas below: favorites_ is declared before policy_ and
    // warming_, so it is destroyed after both.
    FavoriteToggling* favorites = favorites_.get();
    policy_ = std::make_unique<ListeningPolicy>(ListeningPolicy::Sources{
        state_, env_.playback, *requests_, env_.view, links_, env_.defaults,
        [favorites] { return favorites->hasActiveFavorites(); }, [this] { pager_->restartHiddenPageScan(); },
        env_.selfCheckMode});
    visible_ = std::make_unique<VisibleSelection>(VisibleSelection::Sources{state_, env_.view, *facts_, links_});
    warming_ = std::make_unique<MetadataWarming>(MetadataWarming::Sources{
        state_, env_.catalog, env_.playback, *requests_, *facts_, links_, env_.clock, env_.scheduler,
        [favorites] { return favorites->activeFavorites(); }, env_.smokeMode});
}

// Called when the features have been built. The lambdas look up the member pointers at each call,
// so a link always reaches the feature the session holds at that moment.
void ListeningSession::fillLinks()
{
    // Every link calls into a feature this session owns; the session outlives
    // the links' callers (its features), and the view's callbacks are set
    // only through bindPlayerCallbacks, whose view the session outlives too.
    links_.updateHeader = [this] { projection_->updateHeader(); };
    links_.updateControls = [this] { projection_->updateControls(); };
    links_.updatePlaybackProgress = [this] { projection_->updatePlaybackProgress(); };
    links_.showSourceConnectionStatus = [this](const QString& text, bool error) {
        projection_->showSourceConnectionStatus(text, error);
    };
    links_.beginBrowsing = [this] { preview_->beginBrowsing(); };
    links_.armPendingPlayback = [this] { preview_->armPendingPlayback(); };
    links_.cancelPendingPlayback = [this](bool preserving) { preview_->cancelPendingPlayback(preserving); };
    links_.cancelAutomaticSelection = [this] { preview_->cancelAutomaticSelection(); };
    links_.stopEndedPlaybackIfNothingComes = [this] { selection_->stopEndedPlaybackIfNothingComes(); };
    links_.loadGroups = [this] { loader_->loadGroups(); };
    links_.chooseGroup = [this](std::int64_t index) { loader_->chooseGroup(index); };
    links_.chooseCollection = [this](std::int64_t index) { loader_->chooseCollection(index); };
    links_.requestMoreCollections = [this](std::int64_t index) { pager_->requestMoreCollections(index); };
    links_.cancelPaging = [this] { pager_->cancel(); };
    links_.sendPlaybackCommand = [this](const PlaybackCommand& command) { return sendPlaybackCommand(command); };
    // Copied once, so a change to env_.trace after construction would not reach the features.
    links_.trace = env_.trace;
    // The automatic flag matters for a step forward alone. For example, (true, true) becomes
    // next(true), while (false, true) becomes previous() and the flag is dropped.
    links_.startNavigation = [this](bool next, bool automatic) {
        navigation_->startNavigation(next ? PlaybackNavigation::next(automatic) : PlaybackNavigation::previous());
    };
    links_.cancelNavigation = [this](bool preserveEndedIntent) { navigation_->cancelNavigation(preserveEndedIntent); };
    links_.hasNavigationTask = [this] { return navigation_->hasNavigationTask(); };
    links_.navigationPolicyMatches = [this](const PlaybackNavigationContext& context) {
        return navigation_->navigationPolicyMatches(context);
    };
    links_.installCatalogSelection = [this](const LibrarySelection& selection) {
        return applier_->installCatalogSelection(selection);
    };
    links_.updateExclusionStyles = [this] { rules_->updateExclusionStyles(); };
    links_.invalidateAudioPreparation = [this] { preparation_->invalidateAudioPreparation(); };
    // The warming goes first because it also cancels speculative catalogue work when a wanted song
    // is not yet heard. That work is then out of the way before the next song's audio is
    // considered.
    links_.prepareNextAudioIfNeeded = [this] {
        warming_->warmForPlayingSong();
        preparation_->prepareNextAudioIfNeeded();
    };
    links_.restorePlaybackSelection = [this](std::uint64_t serial) { restoration_->restorePlaybackSelection(serial); };
    links_.reconcileVisibleCatalogSelection = [this] { visible_->reconcileVisibleCatalogSelection(); };
    links_.favoriteTarget = [this] { return favorites_->favoriteTarget(); };
    links_.activeFavoriteSnapshot = [this] { return favorites_->activeSnapshot(); };
    links_.favoriteGroupIndices = [this] { return favorites_->favoriteGroupIndices(); };
    links_.favoriteCollectionIndices = [this](const std::vector<CatalogCollection>& collections) {
        return favorites_->favoriteCollectionIndices(collections);
    };
    links_.favoriteSongIndices = [this](const std::vector<Song>& songs) { return favorites_->favoriteIndices(songs); };
    links_.canWarmMetadata = [this] { return warming_->canWarmMetadata(); };
    links_.prepareMetadata = [this] { warming_->prepareMetadata(); };
    links_.prepareNearbyMetadata = [this] { warming_->prepareNearbyMetadata(); };
    links_.suspendSpeculativeMetadata = [this] { warming_->suspendSpeculativeMetadata(); };
    links_.invalidatePreparedMetadata = [this] { warming_->invalidatePreparedMetadata(); };
}

// Kept apart from the constructor, so a session can exist without listening to the view or the
// engine. The callbacks capture this, and the destructor takes them back.
void ListeningSession::bindPlayerCallbacks()
{
    auto& view = env_.view;
    view.onPlay = [this] { sendPlaybackCommand(PlaybackCommand::togglePlayPause()); };
    // The view says which track the user was dragging on. If the engine has changed from song A to
    // song B in the meantime, the keys differ, no seek is sent, and the progress is redrawn from
    // the engine's real position.
    view.progressView()->onSeek = [this](double fraction, const QString& trackID) {
        const auto& installed = env_.playback.installedSong();
        if (!facts_->canScrubPlayback() || !installed || installed->identity.key() != trackID) {
            projection_->updatePlaybackProgress();
            return;
        }
        // The seek carries the identity of the song it was meant for, not just the fraction, so
        // the command stays tied to that song.
        sendPlaybackCommand(PlaybackCommand::seek(PlaybackSeekPosition::fraction(fraction), installed->identity));
    };
    PlaybackCallbacks callbacks;
    callbacks.changed = [this] { projection_->updatePlaybackState(); };
    callbacks.progressChanged = [this] { projection_->updatePlaybackProgress(); };
    // fillLinks leaves updateNowPlaying to other parts of the program. It is read from links_ at
    // each call, so it may be filled after the callbacks are bound.
    callbacks.metadataChanged = [this] { links::call(links_.updateNowPlaying); };
    // A song that ends by itself takes the same command path as user input, so one place decides
    // what follows.
    callbacks.onEnded = [this] { sendPlaybackCommand(PlaybackCommand::naturalEnd()); };
    // Audio prepared before this start is dropped first. Then the navigator records the song under
    // its history entry, and the now-playing display is told last, when the record is already up
    // to date.
    callbacks.onStarted = [this](const SongBookmark& bookmark, const std::optional<QUuid>& historyEntryID) {
        links::call(links_.invalidateAudioPreparation);
        commands_->controller().navigator().recordStarted(bookmark, historyEntryID);
        links::call(links_.updateNowPlaying);
    };
    env_.playback.setCallbacks(std::move(callbacks));
}

// The view's callbacks, the engine's end notice and the link of the same name all come through
// here, so the command handler sees them in one stream.
PlaybackCommandResult ListeningSession::sendPlaybackCommand(const PlaybackCommand& command)
{
    return commands_->sendPlaybackCommand(command);
}

void ListeningSession::loadGroups()
{
    loader_->loadGroups();
}

void ListeningSession::chooseGroup(std::int64_t index)
{
    loader_->chooseGroup(index);
}

void ListeningSession::chooseCollection(std::int64_t index)
{
    loader_->chooseCollection(index);
}

void ListeningSession::beginBrowsing()
{
    preview_->beginBrowsing();
}

void ListeningSession::previewSong(std::int64_t index)
{
    preview_->previewSong(index);
}

void ListeningSession::cancelPendingPlayback(bool preservingPreparedAudio)
{
    preview_->cancelPendingPlayback(preservingPreparedAudio);
}

void ListeningSession::cancelAutomaticSelection()
{
    preview_->cancelAutomaticSelection();
}

void ListeningSession::togglePlaybackLock(CatalogColumn column)
{
    rules_->togglePlaybackLock(column);
}

void ListeningSession::togglePlaybackExclusion(CatalogColumn column)
{
    rules_->togglePlaybackExclusion(column);
}

void ListeningSession::unlockPlayback(CatalogColumn column)
{
    rules_->unlockPlayback(column);
}

void ListeningSession::updateHeader()
{
    projection_->updateHeader();
}

void ListeningSession::refreshCatalog()
{
    refresh_->refreshCatalog();
}

// The flag is cleared before the engine acts, so code reached from restore() no longer sees a
// restoration outstanding. The metadata is shown afterwards because it describes the song the
// engine has just restored.
void ListeningSession::restoreLastPlayback(const QString& providerID)
{
    state_.needsPlaybackRestoration = false;
    env_.playback.restore(providerID);
    restoration_->showRestoredPlaybackMetadata();
}

bool ListeningSession::isRefreshingCatalog() const
{
    return refresh_->isRunning();
}

// Goes further than stopLoads by also ending the restoration, the warming and a refresh. It does
// not reset the paging flag itself, as it is meant for shutdown and not for further browsing.
void ListeningSession::cancelCatalogTasks()
{
    restoration_->cancel();
    warming_->suspendSpeculativeMetadata();
    loader_->cancelTasks();
    pager_->cancel();
    refresh_->cancel();
}

// Leaves refresh, restoration and warming running. The paging flag is cleared here by hand after
// the pager is cancelled, so the state does not go on claiming that a page is under way.
void ListeningSession::stopLoads()
{
    pager_->cancel();
    state_.isPaging = false;
    loader_->stopLoads();
}

void ListeningSession::updateControls()
{
    projection_->updateControls();
}

} // namespace ferrotune
