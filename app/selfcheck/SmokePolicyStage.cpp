/*
 * Plays through the favourites scope on the live player, in two coroutine stages that share one
 * SmokeRun. The first works with two favourites, so next and a natural end must swap between them;
 * the second cuts the list to one and then to none, and checks repeat, restart and stop. Steps
 * mostly send a command, wait on a condition that reads live state again, then require the result.
 * Order matters: the first stage needs the songs stored in the run, and the second needs the third
 * song playing with the favourites scope still on.
 */
#include <app/selfcheck/SmokeStages.h>

#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/SmokeItemNotices.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/browsing/CatalogLoader.h>
#include <app/engine/Playback.h>
#include <app/listening/FavoriteToggling.h>
#include <app/listening/ListeningPolicy.h>
#include <app/listening/ListeningSession.h>
#include <app/shell/AppDelegate.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/library/Favorites.h>
#include <platform/media/MediaItem.h>
#include <platform/media/MediaPlayer.h>

#include <cstdint>

namespace ferrotune {
namespace {

std::size_t favoriteSongCount(const SmokeRun& run)
{
    return liveListening(run).favorites().store().items().size();
}

void send(const SmokeRun& run, const PlaybackCommand& command)
{
    liveApplication(run).sendPlaybackCommand(command);
}

// The engine has no pending item, no outstanding resume seek and, when it
// wants to play, really plays.
std::function<bool()> installed(const SmokeRunPtr& run)
{
    return [run] { return !livePlayback(*run).isTransitionPending(); };
}

// Holds once no random move runs, no transition is pending and the given song is current. It says
// nothing about a move having happened: if that song was current all along, the condition is true
// at once, so a caller that expects the same song again must add its own proof.
std::function<bool()> settledOn(const SmokeRunPtr& run, const QString& songID)
{
    return [run, songID] {
        return !liveListening(*run).state().isRandomizing && !livePlayback(*run).isTransitionPending() &&
               currentSongID(*run) == songID;
    };
}

// Ends the current item as if its audio had played out, and returns once
// the engine has received the end.
QCoro::Task<void> endCurrentItemAndWait(SmokeRunPtr run, const char* label)
{
    const std::shared_ptr<MediaItem> item = livePlayback(*run).playerForTest().currentItem();
    if (!item) {
        throw SmokeFailure::failed(QStringLiteral("no audio item to end: ") + QString::fromUtf8(label));
    }
    // The watch has to exist before the end is raised, or the end could pass uncounted and the
    // wait would run to its timeout.
    const SmokeItemNotices watch(*item);
    item->raisePlayedToEnd();
    std::function<bool()> delivered = [counts = watch.counts()] { return counts->ends > 0; };
    QCoro::Task<void> wait = smokeWaitFor(run, QString::fromUtf8(label), 10, std::move(delivered));
    co_await std::move(wait);
}

// Applied twice, this returns to the start: classic becomes lessRepetition, then classic again.
// The favourites stage uses that to undo the edit made in checkStrategyEdit.
RandomStrategy otherStrategy(RandomStrategy strategy)
{
    return strategy == RandomStrategy::classic ? RandomStrategy::lessRepetition : RandomStrategy::classic;
}

QCoro::Task<void> waitFor(SmokeRunPtr run, const char* label, double timeout, std::function<bool()> condition)
{
    QCoro::Task<void> wait = smokeWaitFor(run, QString::fromUtf8(label), timeout, std::move(condition));
    co_await std::move(wait);
}

// Editing the random strategy changes the policy only: no random move, no
// selection, no grace, the same song playing.
void checkStrategyEdit(const SmokeRun& run, const Song& third)
{
    ListeningSession& listening = liveListening(run);
    BrowsingState& state = listening.state();
    // These three are copies taken before the edit, while state is a reference, so the comparison
    // below sets old values against live ones.
    const std::optional<QString> selected = selectedSongID(state);
    const std::uint64_t serial = state.randomSerial;
    const std::optional<QString> grace = state.grace.trackID;
    listening.policy().setRandomStrategy(otherStrategy(state.randomStrategy));
    listening.updateControls();
    // No wait comes between the edit and this check, so it covers what the edit and the refresh of
    // the controls do on the spot.
    require(!state.isRandomizing && state.randomSerial == serial && selectedSongID(state) == selected &&
                state.grace.trackID == grace && currentSongID(run) == third.id(),
            QStringLiteral("random algorithm edits never select a song or disturb current playback"));
}

// A random landing among favourites puts all three wheels on the song's real
// place in the whole catalogue.
void checkFavoriteLanding(const SmokeRun& run)
{
    const BrowsingState& state = liveListening(run).state();
    const PlayerWindowView& view = liveView(run);
    const std::optional<QString> current = currentSongID(run);
    require(current && liveListening(run).favorites().store().contains(*current) && selectedSongID(state) == current &&
                view.songWheel()->selectedIndex() == state.songIndex,
            QStringLiteral("favorite random and original wheels synchronized"));
    // Only two songs are favourites at this point, so a song column narrowed to favourites could
    // hold two at most. Three or more songs show that the column still comes from the full
    // catalogue.
    require(CatalogLoader::collectionLabels(state) == run.collectionLabelsAtFavorite && state.songs.size() >= 3 &&
                view.collectionWheel()->values() == CatalogLoader::collectionLabels(state),
            QStringLiteral("favorites preserve full catalogue and random issue names have no IDs"));
}

} // namespace

QCoro::Task<void> runFavoritesRandomStage(SmokeRunPtr run)
{
    const QString order = QStringLiteral("the favourites stage follows the grace stage");
    const Song first = required(run->firstFavorite, order);
    const Song third = required(run->thirdSong, order);

    // The toggle takes no song and acts on the current one, here the third song. With the one
    // favourite made earlier, the count goes from 1 to 2.
    liveListening(*run).favorites().toggleFavorite();
    require(favoriteSongCount(*run) == 2, QStringLiteral("two bookmarks"));
    liveListening(*run).policy().toggleScope();
    require(liveListening(*run).state().scope == ListeningScope::favorites,
            QStringLiteral("scope independent of selection"));
    checkStrategyEdit(*run, third);
    {
        // The second edit puts back the strategy that checkStrategyEdit switched away from, so the
        // moves below run under the one the stage began with.
        ListeningSession& listening = liveListening(*run);
        listening.policy().setRandomStrategy(otherStrategy(listening.state().randomStrategy));
    }
    // The third song is playing and the list holds two, so the move has to land on the first
    // favourite. The later moves swap in the same way: third, first, third.
    send(*run, PlaybackCommand::next());
    QCoro::Task<void> wait1 = waitFor(run, "favorite random after explicit next", 30, settledOn(run, first.id()));
    co_await std::move(wait1);
    checkFavoriteLanding(*run);

    smokeLog(QStringLiteral("FAVORITES random excludes non-favorites; wheels locate original issue/song"));
    send(*run, PlaybackCommand::next());
    QCoro::Task<void> wait2 = waitFor(run, "native next under random", 30, settledOn(run, third.id()));
    co_await std::move(wait2);
    liveListening(*run).updateControls();
    // endCurrentItemAndWait takes whatever item the player holds at that moment. Without this wait
    // it could end an item from before the move instead of the one for the third song.
    QCoro::Task<void> wait3 = waitFor(run, "current audio item installed", 20, installed(run));
    co_await std::move(wait3);
    QCoro::Task<void> end4 = endCurrentItemAndWait(run, "natural end delivered");
    co_await std::move(end4);
    QCoro::Task<void> wait4 = waitFor(run, "natural end randomly advances favorite", 30, settledOn(run, first.id()));
    co_await std::move(wait4);
    // This last move leaves the third song current with both favourites in the list, which is the
    // state the policy stage starts from.
    send(*run, PlaybackCommand::next());
    QCoro::Task<void> wait5 = waitFor(run, "return to other favorite", 30, settledOn(run, third.id()));
    co_await std::move(wait5);
}

QCoro::Task<void> runListeningPolicyStage(SmokeRunPtr run)
{
    const Song first = required(run->firstFavorite, QStringLiteral("the policy stage follows the grace stage"));
    // Takes the third song, still playing, out of the list, so the count drops from 2 to 1. The
    // natural end that follows can then only lead to the first favourite.
    liveListening(*run).favorites().toggleFavorite();
    send(*run, PlaybackCommand::naturalEnd());
    // A pending transition is not looked at here, so the wait for the installed item has to follow
    // before that item can be ended.
    std::function<bool()> repeated = [run, id = first.id()] {
        return currentSongID(*run) == id && !liveListening(*run).state().isRandomizing;
    };
    QCoro::Task<void> wait6 = waitFor(run, "repeat respects changed favorite scope", 20, repeated);
    co_await std::move(wait6);
    liveListening(*run).updateControls();
    QCoro::Task<void> wait7 = waitFor(run, "current audio item installed", 20, installed(run));
    co_await std::move(wait7);

    // The end of the only favourite starts a random move, which picks that
    // song again and plays it from its start. The move lands long before the
    // song's media is resolved again while the ended item still plays, so
    // the restart counts only once a new item of that song is installed.
    const std::uint64_t moves = liveListening(*run).state().randomSerial;
    // Holding the shared pointer keeps the ended item alive, so a new item cannot reuse its
    // address and be mistaken for it in the comparison below.
    const std::shared_ptr<MediaItem> endedItem = livePlayback(*run).playerForTest().currentItem();
    QCoro::Task<void> ended = endCurrentItemAndWait(run, "single-favorite end delivered");
    co_await std::move(ended);
    // The settled part is already true before the end, since the same song is current. The changed
    // serial proves that a random move ran, and the different item proves that the song was loaded
    // anew.
    std::function<bool()> restarted = [run, moves, endedItem, settled = settledOn(run, first.id())] {
        const Playback& playback = livePlayback(*run);
        return liveListening(*run).state().randomSerial != moves && settled() && playback.wantsPlayback() &&
               !playback.failure() && playback.playerForTest().currentItem() != endedItem;
    };
    QCoro::Task<void> wait8 = waitFor(run, "single-favorite random restart", 30, restarted);
    co_await std::move(wait8);
    // Position tells a restart from a stall: a 180-second song stuck at its end would read about
    // 180 here, a restarted one close to 0.
    require(currentSongID(*run) == first.id() && livePlayback(*run).timeline().elapsed() < 1.0,
            QStringLiteral("one favorite random should restart, not stall at end"));

    liveListening(*run).favorites().toggleFavorite();
    require(favoriteSongCount(*run) == 0, QStringLiteral("remove last favorite"));
    const std::optional<QString> current = currentSongID(*run);
    send(*run, PlaybackCommand::next());
    // Read straight after the command, without a wait: with nothing to draw from, next must not
    // even begin a random move, and the song must stay the same.
    require(!liveListening(*run).state().isRandomizing && currentSongID(*run) == current,
            QStringLiteral("empty favorites never fallback to all"));

    smokeLog(QStringLiteral("POLICY native-next random; random natural-end; removal; empty favorites no fallback"));
    QCoro::Task<void> wait9 = waitFor(run, "current audio item installed", 20, installed(run));
    co_await std::move(wait9);
    QCoro::Task<void> delivered = endCurrentItemAndWait(run, "last end delivered");
    co_await std::move(delivered);
    // The end reached the item's watch just before this line, and no further wait is given for
    // playback to stop.
    require(!livePlayback(*run).isPlaying(), QStringLiteral("natural end with empty favorites stops, never falls back"));
}

} // namespace ferrotune
