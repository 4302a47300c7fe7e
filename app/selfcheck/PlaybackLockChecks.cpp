/*
 * Drives the playback lock through real clicks, scrolls and transport commands on the live window,
 * and checks that songs, reels and audio respect it. The steps form one chain: each starts from
 * the lock that the one before it left, so they cannot be reordered or run alone. Clicks and
 * scrolls are checked at once, while loads, random moves and audio are awaited with a time limit.
 * The entry point waits for a quiet start, notes the scope, and has the lock and scope restored
 * after the steps.
 */
#include <app/selfcheck/PlaybackLockChecks.h>

#include <app/browsing/ListeningFacts.h>
#include <app/engine/Playback.h>
#include <app/listening/ListeningRules.h>
#include <app/listening/ListeningSession.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/selfcheck/WheelFrameChecks.h>
#include <app/shell/AppDelegate.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/service/LibraryService.h>

#include <algorithm>

namespace ferrotune {
namespace {

// How long the reels and the transport may take to settle.
constexpr double settleLimit = 20;
// How long a random move with its audio may take.
constexpr double randomLimit = 30;

// Gives the live state, not a copy: the steps write to it to set their starting conditions, and a
// reference kept from it shows later changes.
BrowsingState& stateOf(AppDelegate& app)
{
    return app.listening()->state();
}

std::optional<CatalogColumn> lockColumn(AppDelegate& app)
{
    return stateOf(app).playbackLock.column();
}

void pause(AppDelegate& app)
{
    app.sendPlaybackCommand(PlaybackCommand::pause());
}

std::optional<QString> requestedSongID(AppDelegate& app)
{
    const Song* track = app.playback()->track();
    // No track gives an absent id, so two moments without a song compare as equal.
    return track ? std::optional<QString>(track->id()) : std::nullopt;
}

std::optional<QString> selectedCollectionID(AppDelegate& app)
{
    const BrowsingState& state = stateOf(app);
    // Must come before the index is used, which is only meaningful while a collection is selected.
    if (!state.hasCollection()) {
        return std::nullopt;
    }
    return state.collections[static_cast<std::size_t>(state.collectionIndex)].id;
}

std::optional<QString> lastSongID(AppDelegate& app)
{
    const BrowsingState& state = stateOf(app);
    return state.songs.empty() ? std::nullopt : std::optional<QString>(state.songs.back().id());
}

bool everyWheel(AppDelegate& app, const std::function<bool(WheelPicker&)>& holds)
{
    // The wheels are looked up on each call, so no wheel pointer is carried over from one step to
    // the next.
    const std::array<WheelPicker*, 3> wheels = liveWheels(*app.windowView());
    return std::all_of(wheels.begin(), wheels.end(), [&holds](WheelPicker* wheel) { return holds(*wheel); });
}

bool wheelsAtRest(AppDelegate& app)
{
    return everyWheel(app, [](const WheelPicker& wheel) { return wheel.isAtRest(); });
}

WheelPicker& wheelOf(AppDelegate& app, CatalogColumn column)
{
    // The column's raw value is used as the index, so the order of liveWheels must match the order
    // of the columns.
    return *liveWheels(*app.windowView())[static_cast<std::size_t>(toRaw(column))];
}

// Steps 4 to 11: the clicks on the selected rows lock and unlock, draw the
// lock, and never select, play or arm a countdown.
void checkClicks(AppDelegate& app)
{
    // Both values are taken before the first click, so that the check after it can tell a lock
    // from a selection or a random move.
    const std::optional<QString> requested = requestedSongID(app);
    const std::uint64_t randomSerial = stateOf(app).randomSerial;

    // The first click locks the song together with both columns above it. Each later click falls
    // on the lowest locked column and moves the lock up one: track, collection, group, none.
    clickSelectedRow(app, CatalogColumn::track);
    require(lockColumn(app) == CatalogColumn::track && everyWheel(app,
                                                                  [](WheelPicker& wheel) {
                                                                      return wheel.showsColumnFocusForTest() &&
                                                                             wheel.lockedTextMatchesRegularForTest() &&
                                                                             wheel.neutralAttributesAreUniformForTest();
                                                                  }),
            QStringLiteral("song-name click locks every ancestor with column focus"));
    // A grace period with a track id would be a countdown to playing it, so the id has to be
    // absent.
    require(requestedSongID(app) == requested && !app.playback()->isPlaying() &&
                stateOf(app).randomSerial == randomSerial && !stateOf(app).grace.trackID,
            QStringLiteral("locking does not select, play or arm a countdown"));
    require(everyWheel(app, wheelFrameIsCoherent), QStringLiteral("lock emphasis does not alter names or use icons"));

    // The same click as before, now on a locked row: it takes off the song's lock only, and the
    // lock stands at the collection.
    clickSelectedRow(app, CatalogColumn::track);
    require(lockColumn(app) == CatalogColumn::collection &&
                wheelOf(app, CatalogColumn::track).showsNoColumnFocusForTest(),
            QStringLiteral("song unlock preserves both parent locks"));
    clickSelectedRow(app, CatalogColumn::collection);
    require(lockColumn(app) == CatalogColumn::group && wheelOf(app, CatalogColumn::group).showsColumnFocusForTest(),
            QStringLiteral("collection unlock preserves group"));
    clickSelectedRow(app, CatalogColumn::group);
    // This leaves the lock empty, which the song scroll step relies on for its own first click to
    // lock rather than unlock.
    require(stateOf(app).playbackLock.isEmpty() &&
                everyWheel(app, [](WheelPicker& wheel) { return wheel.showsNoColumnFocusForTest(); }),
            QStringLiteral("group unlock clears descendant emphasis"));
}

// The start and the end of a manual scroll of one reel: precise input
// without momentum phase, then a hand-off.
void beginManualScroll(WheelPicker& wheel, double delta)
{
    sendScroll(wheel, ScrollPhase::began, delta);
}

void endManualScroll(WheelPicker& wheel)
{
    sendScroll(wheel, ScrollPhase::ended, 0);
    // The ended phase comes first and the hand-off second; together they close the scroll that
    // beginManualScroll opened, so every begin needs this call after it.
    wheel.finishForScrollHandoff();
}

// The ids of the lock anchor's group and (for a collection or song lock)
// collection.
std::pair<std::optional<QString>, std::optional<QString>> anchorIDs(const PlaybackLock& lock)
{
    // Ids are taken instead of whole records, so two locks compare by what they are anchored to. A
    // part the lock lacks stays absent and must be absent on the other side as well.
    const std::optional<CatalogGroup> group = lock.group();
    const std::optional<CatalogCollection> collection = lock.collection();
    return {group ? std::optional<QString>(group->id) : std::nullopt,
            collection ? std::optional<QString>(collection->id) : std::nullopt};
}

// Steps 12 to 14: a manual song scroll releases only the song lock.
void checkSongScroll(AppDelegate& app)
{
    clickSelectedRow(app, CatalogColumn::track);
    // Noted before the scroll, as the lock is about to change: its column should move up to the
    // collection while group and collection stay the same.
    const auto anchor = anchorIDs(stateOf(app).playbackLock);
    WheelPicker& songs = wheelOf(app, CatalogColumn::track);
    const bool momentum = songs.usesSystemMomentum();
    // The reel's own momentum setting is switched off for the scroll and put back once it has
    // ended.
    songs.setUsesSystemMomentum(false);
    beginManualScroll(songs, 18);
    const PlaybackLock& lock = stateOf(app).playbackLock;
    // Checked between the start and the end of the scroll: the song lock has to go as soon as the
    // scroll begins, not when the reel comes to rest.
    require(lock.column() == CatalogColumn::collection && anchorIDs(lock) == anchor,
            QStringLiteral("manual song scrolling clears only the song lock"));
    endManualScroll(songs);
    songs.setUsesSystemMomentum(momentum);
    // The pause comes before the countdown check, so what is required is that no countdown
    // survives it, not that the hand-off never armed one.
    pause(app);
    require(!stateOf(app).grace.trackID && songs.isAtRest(),
            QStringLiteral("manual scroll retains existing grace/cancel behavior"));
}

// A manual scroll of the collection or group reel leaves the lock only above
// that column (none above the group), then the hand-off's load finishes.
QCoro::Task<void> checkUpperScroll(QPointer<AppDelegate> application, CatalogColumn column, QString failure,
                                   QString finished, std::stop_token stop)
{
    // This reference is used only up to the wait. The parameters are values because a coroutine
    // can resume after its caller's temporaries are gone.
    AppDelegate& app = liveApplication(application, stop);
    WheelPicker& wheel = wheelOf(app, column);
    // With a delta of 0 the start of the gesture alone has to release the lock, without any
    // distance scrolled.
    beginManualScroll(wheel, 0);
    // A collection scroll leaves the group locked; a group scroll leaves nothing, since no column
    // lies above it.
    const std::optional<CatalogColumn> above =
        column == CatalogColumn::group ? std::nullopt : std::optional<CatalogColumn>(CatalogColumn::group);
    require(lockColumn(app) == above, failure);
    endManualScroll(wheel);
    pause(app);
    // The hand-off may start a load for the newly chosen row. The next step clicks and scrolls the
    // same reels, so it has to wait until that load is over.
    QCoro::Task<void> done = waitOnApplication(
        application, std::move(finished), settleLimit, [](AppDelegate& now) { return !stateOf(now).isLoading; }, stop);
    co_await std::move(done);
}

// Steps 12 to 20: manual scrolling releases the lock from its column down.
QCoro::Task<void> checkManualScrolls(QPointer<AppDelegate> application, std::stop_token stop)
{
    // The order goes from the bottom up, because each scroll needs the lock the last one left: the
    // song scroll leaves the collection locked, the collection scroll the group, and the group
    // scroll none.
    checkSongScroll(liveApplication(application, stop));
    QCoro::Task<void> collection =
        checkUpperScroll(application, CatalogColumn::collection,
                         QStringLiteral("manual collection scrolling clears collection and song locks"),
                         QStringLiteral("collection handoff finishes"), stop);
    co_await std::move(collection);
    QCoro::Task<void> group = checkUpperScroll(application, CatalogColumn::group,
                                               QStringLiteral("manual group scrolling clears the full hierarchy"),
                                               QStringLiteral("group handoff finishes"), stop);
    co_await std::move(group);
}

// Steps 21 to 27: with the collection locked, next from its last song stays
// inside the collection. Answers the locked collection's id.
QCoro::Task<std::optional<QString>> lockCollectionAndAdvance(QPointer<AppDelegate> application, std::stop_token stop)
{
    AppDelegate& app = liveApplication(application, stop);
    pause(app);
    BrowsingState& state = stateOf(app);
    // These three writes fix the starting point: no preview, no pending selection by the user, and
    // the widest scope, so that the lock alone confines the random choice. The scope is put back
    // at the very end.
    state.previewing = false;
    state.userSelectionRequested = false;
    state.scope = ListeningScope::all;
    // The group scroll has left no lock, so this click sets one at the collection.
    clickSelectedRow(app, CatalogColumn::collection);
    const std::optional<QString> locked = selectedCollectionID(app);
    require(locked.has_value(), QStringLiteral("a collection is selected for the collection lock"));
    const std::optional<QString> last = lastSongID(app);
    // The position is the last index: with 12 songs it is 11, so next has no later song in the
    // collection to step to.
    app.sendPlaybackCommand(PlaybackCommand::select(std::ssize(state.songs) - 1, true));

    QCoro::Task<void> playing = waitOnApplication(application, QStringLiteral("last locked-collection audio"),
                                                  settleLimit,
                                                  [last](AppDelegate& now) {
                                                      // The song id is captured by value, because the
                                                      // condition is asked again and again while this
                                                      // coroutine is suspended. Audio must really be
                                                      // playing before next is sent, otherwise the move
                                                      // would start from some other song.
                                                      return currentSongID(*now.playback()) == last &&
                                                             now.playback()->isPlaying() && transportSettled(now);
                                                  },
                                                  stop);
    co_await std::move(playing);
    liveApplication(application, stop).sendPlaybackCommand(PlaybackCommand::next());
    QCoro::Task<void> advanced = waitOnApplication(application, QStringLiteral("locked collection random advances"),
                                                   settleLimit,
                                                   [last](AppDelegate& now) {
                                                       // Waits only for a different song; whether that song
                                                       // is still inside the collection is decided by the
                                                       // check that follows.
                                                       return currentSongID(*now.playback()) != last &&
                                                              transportSettled(now);
                                                   },
                                                   stop);
    co_await std::move(advanced);
    // The application is fetched again instead of reusing the earlier reference, since it may have
    // gone away while the coroutine was suspended.
    AppDelegate& after = liveApplication(application, stop);
    require(selectedCollectionID(after) == locked && lockColumn(after) == CatalogColumn::collection,
            QStringLiteral("random next cannot leave locked collection"));
    co_return std::optional<QString>(locked);
}

// Steps 21 to 30: a collection lock holds through random moves on the reels
// and in the player's bookmark, and the lock itself stays as it was.
QCoro::Task<void> checkCollectionLock(QPointer<AppDelegate> application, std::stop_token stop)
{
    QCoro::Task<std::optional<QString>> advancing = lockCollectionAndAdvance(application, stop);
    const std::optional<QString> locked = co_await std::move(advancing);

    AppDelegate& app = liveApplication(application, stop);
    app.listening()->updateControls();
    // A copy, not a reference: the live lock could change during the move, and a reference would
    // then be compared with itself.
    const PlaybackLock before = stateOf(app).playbackLock;
    app.sendPlaybackCommand(PlaybackCommand::next());
    QCoro::Task<void> moved = waitOnApplication(application, QStringLiteral("locked collection random"), randomLimit,
                                                [](AppDelegate& now) {
                                                    // Both conditions are needed, as the reels and the
                                                    // audio can finish at different times.
                                                    return !stateOf(now).isRandomizing && transportSettled(now);
                                                },
                                                stop);
    co_await std::move(moved);

    AppDelegate& after = liveApplication(application, stop);
    const Playback& playback = *after.playback();
    // The installed context is preferred, and the other one is used only when none is installed.
    const std::optional<SongBookmark>& bookmark =
        playback.installedContext() ? playback.installedContext() : playback.context();
    // The bookmark is tested for presence before its collection is read. Comparing it as well as
    // the reels catches a move where the reels stay inside the collection but the audio comes from
    // another.
    require(stateOf(after).playbackLock == before && selectedCollectionID(after) == locked && bookmark &&
                bookmark->collection.id == locked,
            QStringLiteral("real random wheel animation and playback respect collection lock"));
}

// Steps 31 to 35: with the song locked, next replays that song and no reel
// spins.
QCoro::Task<void> checkSongReplay(QPointer<AppDelegate> application, std::stop_token stop)
{
    AppDelegate& app = liveApplication(application, stop);
    pause(app);
    stateOf(app).previewing = false;
    // The collection is still locked from the step before, so a click on the unlocked song row
    // lowers the lock to the song.
    clickSelectedRow(app, CatalogColumn::track);
    const BrowsingState& state = stateOf(app);
    // Guards the index used on the next line.
    require(state.hasSong(), QStringLiteral("a song is selected for the song lock"));
    // The id is copied out before the command, because the list it comes from may be replaced
    // during the wait.
    const QString pinned = state.songs[static_cast<std::size_t>(state.songIndex)].id();
    app.sendPlaybackCommand(PlaybackCommand::next());

    QCoro::Task<void> replayed = waitOnApplication(application, QStringLiteral("locked song random replay"),
                                                   randomLimit,
                                                   [](AppDelegate& now) {
                                                       // Playing is part of the condition here: the song
                                                       // was paused above, so a replay has to start the
                                                       // audio again and not merely keep the selection.
                                                       return !stateOf(now).isRandomizing &&
                                                              now.playback()->isPlaying() && transportSettled(now);
                                                   },
                                                   stop);
    co_await std::move(replayed);
    AppDelegate& after = liveApplication(application, stop);
    // Both halves matter: the right song could also be reached by spinning the reels back to it,
    // which a locked row must not do.
    require(requestedSongID(after) == pinned &&
                everyWheel(after, [](const WheelPicker& wheel) { return !wheel.isSpinning(); }),
            QStringLiteral("third-column lock pins the song without spinning a locked row"));
}

// Steps 36 to 40: the active provider chosen again keeps the lock; another
// one clears it and stops the audio; coming back restores neither.
QCoro::Task<void> checkSourceChange(QPointer<AppDelegate> application, std::stop_token stop)
{
    AppDelegate& app = liveApplication(application, stop);
    const QString active = app.catalog().descriptor().id;
    // Relies on the song lock left by the replay step; without it the check that follows would
    // fail.
    app.selectProvider(active);
    require(lockColumn(app) == CatalogColumn::track, QStringLiteral("reselecting active source retains locks"));

    app.selectProvider(QStringLiteral("unavailable-lock-test"));
    // Everything is checked right after the call, without a wait, so the lock, the reels' range
    // locks and the old audio must all be gone by the time selectProvider returns. The catalogue
    // has to be unconfigured too, which shows that no other provider was put in place of the
    // unknown one.
    require(stateOf(app).playbackLock.isEmpty() &&
                everyWheel(app, [](const WheelPicker& wheel) { return !wheel.isRangeLocked(); }) &&
                !app.playback()->isPlaying() && !app.catalog().isConfigured(),
            QStringLiteral("source change clears every lock and stops old audio without fallback"));

    // The earlier reference is still good here, as nothing in this function has suspended yet.
    app.selectProvider(active);
    QCoro::Task<void> recovered = waitOnApplication(application, QStringLiteral("source recovery after locks"),
                                                    settleLimit,
                                                    [](AppDelegate& now) {
                                                        // Not loading alone would also hold for an empty
                                                        // list, so the songs must have arrived as well.
                                                        return !stateOf(now).isLoading && !stateOf(now).songs.empty();
                                                    },
                                                    stop);
    co_await std::move(recovered);
    AppDelegate& after = liveApplication(application, stop);
    // Asked only after the songs are back, since a stale lock or an automatic start could come in
    // with the load.
    require(!after.playback()->isPlaying() && stateOf(after).playbackLock.isEmpty(),
            QStringLiteral("source recovery does not restore stale locks or autoplay"));
}

QCoro::Task<void> runLockSteps(QPointer<AppDelegate> application, std::stop_token stop)
{
    // Runs to its end without suspending, so the scroll steps find the empty lock it leaves.
    checkClicks(liveApplication(application, stop));
    QCoro::Task<void> scrolls = checkManualScrolls(application, stop);
    co_await std::move(scrolls);
    QCoro::Task<void> collection = checkCollectionLock(application, stop);
    co_await std::move(collection);
    QCoro::Task<void> song = checkSongReplay(application, stop);
    co_await std::move(song);
    QCoro::Task<void> source = checkSourceChange(application, stop);
    co_await std::move(source);
    // Reached only if every step passed, because a failed check throws out of the step and past
    // this line.
    smokeLog(QStringLiteral("LOCKS column-focus; center toggles; parent dependency; real manual scroll unlock; no "
                            "immediate playback; random collection boundary; constrained random; pinned-song replay; "
                            "source reset/recovery PASS"));
}

// Paused, no lock on the state or the reels, the scope as found.
void restoreAfterLocks(const QPointer<AppDelegate>& application, ListeningScope scope)
{
    // Also runs after a failure, when the application may already be gone; there is then nothing
    // to restore.
    if (!application || !application->listening()) {
        return;
    }
    AppDelegate& app = *application;
    pause(app);
    // The state's lock is emptied first and the reels are marked after it, so that they are marked
    // from the empty lock. The controls are updated last, when both lock and scope have their
    // final values.
    stateOf(app).playbackLock = PlaybackLock{};
    app.listening()->rules().markRangeLock();
    stateOf(app).scope = scope;
    app.listening()->updateControls();
}

} // namespace

QCoro::Task<void> runPlaybackLockChecks(QPointer<AppDelegate> application, std::stop_token stop)
{
    pause(liveApplication(application, stop));
    QCoro::Task<void> ready = waitOnApplication(application, QStringLiteral("lock test ready"), settleLimit,
                                                [](AppDelegate& now) {
                                                    // Nothing may be loading, moving at random or still
                                                    // turning when the first click is sent. Three songs
                                                    // are the least the steps accept, so that a random
                                                    // move has others to go to.
                                                    const BrowsingState& state = stateOf(now);
                                                    return !state.isLoading && !state.isRandomizing &&
                                                           state.songs.size() >= 3 && wheelsAtRest(now);
                                                },
                                                stop);
    co_await std::move(ready);

    // Has to be read before runLockSteps is called: a QCoro task begins to run at the call, and
    // its steps overwrite the scope. If the wait above fails, only the pause has been applied, and
    // no restoring is set up yet.
    const ListeningScope scope = stateOf(liveApplication(application, stop)).scope;
    // Captures the weak pointer and the scope by value, so the restoring can tell whether the
    // application still exists when its turn comes.
    const auto restore = [application, scope] { restoreAfterLocks(application, scope); };
    QCoro::Task<void> steps = thenRestore(runLockSteps(application, stop), restore);
    co_await std::move(steps);
}

} // namespace ferrotune
