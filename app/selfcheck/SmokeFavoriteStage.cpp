/*
 * Marks the selected song as a favourite in the running application and checks that the store,
 * both wheels' labels and the colours agree. It then switches the listening scope and checks that
 * browsing and audio stay untouched. The song and the collection labels are left in the run, where
 * the grace stages pick the song up. The scope is switched back at the end, but the favourite
 * stays.
 */
#include <app/selfcheck/SmokeStages.h>

#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/browsing/CatalogLoader.h>
#include <app/engine/Playback.h>
#include <app/listening/FavoriteToggling.h>
#include <app/listening/ListeningPolicy.h>
#include <app/listening/ListeningSession.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/SymbolButton.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/library/Favorites.h>
#include <platform/appearance/AppearanceProvider.h>

#include <algorithm>

namespace ferrotune {
namespace {

namespace tokens = DesignTokens;

// Resolves against the current appearance, so the comparisons below hold in whichever appearance
// the check runs.
QColor resolvedToken(const tokens::AdaptiveColor& color)
{
    return tokens::Color::resolved(color, AppearanceProvider::shared().appearance());
}

} // namespace

void runFavoriteColorStage(SmokeRun& run)
{
    ListeningSession& listening = liveListening(run);
    PlayerWindowView& view = liveView(run);
    BrowsingState& state = listening.state();
    view.collectionWheel()->select(state.collectionIndex);
    if (!state.hasSong()) {
        throw SmokeFailure::failed(QStringLiteral("the favourite stage needs a selected song"));
    }
    // Taken before the toggle: the song is what the checks below look for, and the labels are the
    // reference for the scope check.
    const Song first = state.songs[std::size_t(state.songIndex)];
    run.firstFavorite = first;
    run.collectionLabelsAtFavorite = CatalogLoader::collectionLabels(state);
    listening.favorites().toggleFavorite();

    const QStringList songLabels = CatalogLoader::songLabels(state);
    const bool noPrefix = std::none_of(songLabels.begin(), songLabels.end(),
                                       [](const QString& label) { return label.startsWith(QStringLiteral("♥ ")); });
    // The song must be in the store after a single toggle, so the stage relies on it not being a
    // favourite beforehand.
    require(listening.favorites().store().contains(first.id()) && noPrefix &&
                view.songWheel()->favoriteTitlesForTest().contains(first.title) &&
                view.songTitle()->resolvedTextColor() == resolvedToken(tokens::Color::textPrimary()) &&
                view.favoriteButton()->tintColor() == resolvedToken(tokens::Color::favorite()),
            QStringLiteral("favorite wheel is red, header stays neutral, heart remains red, no prefix"));

    listening.policy().toggleScope();
    require(state.scope == ListeningScope::favorites &&
                CatalogLoader::collectionLabels(state) == run.collectionLabelsAtFavorite &&
                !livePlayback(run).isPlaying(),
            QStringLiteral("scope must not change browsing or start audio"));
    // The check above required the favourites scope, so this second toggle leaves it again for the
    // stages that follow.
    liveListening(run).policy().toggleScope();
}

} // namespace ferrotune
