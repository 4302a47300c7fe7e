/*
 * Changes and restores the listening rules, keeping the shared browsing state, the stored
 * preferences and the reels in step. The setters cancel the running navigation before they alter a
 * rule, then refresh what depends on it and store the value outside self-check mode. The restore
 * methods read a store handed in by the caller and set the state directly, without cancelling
 * navigation.
 */
#include <app/listening/ListeningPolicy.h>

#include <app/engine/Playback.h>
#include <app/texts/ListeningTexts.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/widgets/SymbolButton.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <platform/preferences/PreferencesStore.h>

namespace ferrotune {

void ListeningPolicy::toggleScope()
{
    // Cancelled before the scope flips, so the cancellation and the code it calls still see the
    // scope the move was started under.
    links::call(s_.links.cancelNavigation, false);
    // A next song prepared under the old scope is dropped.
    links::call(s_.links.invalidateAudioPreparation);
    auto& state = s_.state;
    state.scope = state.scope == ListeningScope::all ? ListeningScope::favorites : ListeningScope::all;
    if (!s_.selfCheckMode) {
        s_.defaults()->setString(QString::fromLatin1(listeningScopeStorageKey), toRaw(state.scope));
    }
    links::call(s_.links.updateControls);
    links::call(s_.links.prepareNearbyMetadata);
    if (state.scope == ListeningScope::favorites && !(s_.hasFavorites && s_.hasFavorites())) {
        // Replaces the ordinary label: it says how to add favourites.
        s_.view.scopeButton()->setLabel(texts::listening::emptyFavoritesScope());
    }
}

void ListeningPolicy::restoreListeningPolicy(PreferencesStore& defaults)
{
    const QString key = QString::fromLatin1(listeningScopeStorageKey);
    // An unset callback counts as having no favourites.
    const bool hasFavorites = s_.hasFavorites && s_.hasFavorites();
    s_.state.scope = restoredListeningScope(defaults.string(key), hasFavorites);
    // The legacy value is dropped without being read; the scope comes from the current key alone.
    defaults.remove(QString::fromLatin1(legacyScopeKey));
    defaults.setString(key, toRaw(s_.state.scope));
}

void ListeningPolicy::restoreExperiencePreferences(const PreferencesStore& defaults)
{
    s_.state.hidesExcludedContent = defaults.boolean(QString::fromLatin1(hidesExcludedKey)).value_or(false);
    const auto strategy = defaults.string(QString::fromLatin1(randomStrategyStorageKey));
    // A missing or unknown strategy falls back to classic, just as a missing flag above means that
    // excluded rows are shown.
    s_.state.randomStrategy = strategy && *strategy == toRaw(RandomStrategy::lessRepetition)
                                  ? RandomStrategy::lessRepetition
                                  : RandomStrategy::classic;
    applyHidesExcluded();
}

void ListeningPolicy::applyHidesExcluded()
{
    for (WheelPicker* wheel : {s_.view.groupWheel(), s_.view.collectionWheel(), s_.view.songWheel()}) {
        // Rebuilding is limited to reels whose setting differs, so a repeated call with the same
        // value leaves their projections alone.
        if (wheel->hidesExcluded() != s_.state.hidesExcludedContent) {
            wheel->setHidesExcluded(s_.state.hidesExcludedContent);
            wheel->rebuildProjection();
        }
    }
}

void ListeningPolicy::setRandomStrategy(RandomStrategy strategy)
{
    auto& state = s_.state;
    // Choosing the strategy already in force must not interrupt a running move or a pending
    // request.
    if (strategy == state.randomStrategy) {
        return;
    }
    links::call(s_.links.cancelNavigation, false);
    s_.requests.cancel();
    // The stored retry belongs to a request from before the change, so it is dropped along with
    // the pending one.
    state.retryPlaybackRequest = nullptr;
    state.randomStrategy = strategy;
    // With the navigation and the request cancelled, ended playback may have no successor on its
    // way.
    links::call(s_.links.stopEndedPlaybackIfNothingComes);
    links::call(s_.links.invalidatePreparedMetadata);
    if (!s_.selfCheckMode) {
        s_.defaults()->setString(QString::fromLatin1(randomStrategyStorageKey), toRaw(strategy));
    }
    links::call(s_.links.updateControls);
    links::call(s_.links.prepareMetadata);
}

void ListeningPolicy::setHidesExcludedContent(bool hides)
{
    if (hides == s_.state.hidesExcludedContent) {
        return;
    }
    links::call(s_.links.cancelNavigation, false);
    // Set before the page scan restarts and the reels are updated, since applyHidesExcluded reads
    // the new value from the state. Unlike a change of strategy, this leaves pending playback
    // requests alone.
    s_.state.hidesExcludedContent = hides;
    if (s_.restartHiddenPageScan) {
        s_.restartHiddenPageScan();
    }
    applyHidesExcluded();
    links::call(s_.links.updateHeader);
    if (!s_.selfCheckMode) {
        s_.defaults()->setBool(QString::fromLatin1(hidesExcludedKey), hides);
    }
}

} // namespace ferrotune
