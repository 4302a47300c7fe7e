/*
 * Plays one scripted sequence of transport commands on the live application and compares the
 * scope, the current song and the history after them. The entry point notes the active and the
 * stored scope, then hands the steps to thenRestore, which puts both back on success and failure
 * alike. The three stages run in a fixed order, and each builds on the song and scope the one
 * before left. Accepted commands are awaited by polling; refused ones are recognised by an
 * unchanged navigation serial and song.
 */
#include <app/selfcheck/TransportScopeChecks.h>

#include <app/browsing/ListeningFacts.h>
#include <app/engine/Playback.h>
#include <app/listening/FavoriteToggling.h>
#include <app/listening/ListeningNavigation.h>
#include <app/listening/ListeningPolicy.h>
#include <app/listening/ListeningSession.h>
#include <app/listening/PlaybackCommandHandler.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/shell/AppDelegate.h>
#include <core/library/Favorites.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/async/Async.h>

namespace ferrotune {
namespace {

// Seconds allowed to each single wait, not to the suite as a whole.
constexpr double scopeWaitLimit = 20;
// Long enough for a refused command's navigation to have started.
constexpr double refusalSettle = 0.15;

const QString scopeKey = QString::fromLatin1(listeningScopeStorageKey);

BrowsingState& stateOf(AppDelegate& app)
{
    return app.listening()->state();
}

void send(AppDelegate& app, const PlaybackCommand& command)
{
    app.sendPlaybackCommand(command);
}

bool noRequestPending(AppDelegate& app)
{
    return !app.listening()->requests().isPending();
}

bool playingWithoutFailure(const Playback& playback)
{
    // Asks whether playback is wanted, not whether sound is already coming out, so a pause can be
    // checked right after it is sent. audioSettled adds the test for sound.
    return playback.wantsPlayback() && !playback.failure();
}

std::optional<QString> lastHistorySongID(AppDelegate& app)
{
    const auto& entries = app.listening()->commands().controller().navigator().history().entries();
    // The last entry is taken as the newest; an empty history gives none.
    return entries.empty() ? std::nullopt : std::optional<QString>(entries.back().bookmark.song.id());
}

std::uint64_t navigationSerial(AppDelegate& app)
{
    // Read before and after a command that must be refused: an unchanged number is taken to mean
    // that no navigation began.
    return app.listening()->navigation().navigationSerial();
}

// The audio of the current song is where it should be: nothing pending, no
// resume seek owed, and audible when playback is wanted.
bool audioSettled(AppDelegate& app)
{
    const Playback& playback = *app.playback();
    if (!noRequestPending(app) || playback.hasPendingItem()) {
        return false;
    }
    // An owed seek counts only while playback has not failed, so a failed song can settle instead
    // of using up the whole time-out.
    if (!playback.failure() && playback.needsResumeSeek()) {
        return false;
    }
    // A paused song passes without sound. One that is wanted and has not failed passes only once
    // it is actually playing.
    return !playingWithoutFailure(playback) || playback.isActuallyPlaying();
}

std::function<bool(AppDelegate&)> movedOnFrom(const QString& song)
{
    // The song is captured by value because the condition is polled after this function has
    // returned. Waiting until the history ends in the new song keeps the following command from
    // being sent before that entry exists.
    return [song](AppDelegate& app) {
        const std::optional<QString> current = currentSongID(*app.playback());
        return current != song && audioSettled(app) && lastHistorySongID(app) == current;
    };
}

std::function<bool(AppDelegate&)> backOn(const QString& song)
{
    // Unlike movedOnFrom, this makes no demand on the history's last entry.
    return [song](AppDelegate& app) { return currentSongID(*app.playback()) == song && audioSettled(app); };
}

// Steps 1 to 6: an empty favourites scope refuses next and previous but
// lets a song play directly and pause and play work.
QCoro::Task<void> reproduceEmptyScope(QPointer<AppDelegate> application, QString song, std::stop_token stop)
{
    AppDelegate& app = liveApplication(application, stop);
    // Set directly in the state, because a restore from the preferences would replace a favourites
    // scope that has no favourites, as correctRestoredScope checks.
    stateOf(app).scope = ListeningScope::favorites;
    app.listening()->updateControls();
    // Row 1 has to be the row runScopeSteps took the song from, or the wait below would look for a
    // different song.
    send(app, PlaybackCommand::select(1, true));
    QCoro::Task<void> direct = waitOnApplication(
        application, QStringLiteral("empty favorites direct play"), scopeWaitLimit,
        [song](AppDelegate& now) {
            return currentSongID(*now.playback()) == song && playingWithoutFailure(*now.playback()) &&
                   noRequestPending(now) && lastHistorySongID(now) == song;
        },
        stop);
    co_await std::move(direct);

    // Read only after the direct play has settled, so that a change made by that play is not
    // counted against the refused commands.
    const std::uint64_t serial = navigationSerial(liveApplication(application, stop));
    // Sent without waits in between. A next and a previous alone could end on the starting song
    // again; the second next makes wrongly accepted commands show in the song as well as in the
    // serial.
    for (const PlaybackCommand& command : {PlaybackCommand::next(), PlaybackCommand::previous(), PlaybackCommand::next()}) {
        send(liveApplication(application, stop), command);
    }
    // A refusal produces nothing to poll for, so a fixed pause gives a wrongly started navigation
    // time to show itself.
    QCoro::Task<void> settle = sleepFor(refusalSettle, stop);
    co_await std::move(settle);
    AppDelegate& after = liveApplication(application, stop);
    require(navigationSerial(after) == serial && currentSongID(*after.playback()) == song && noRequestPending(after),
            QStringLiteral("reproduce 0.8: transport requests reach controller but empty favorites blocks selection"));

    send(after, PlaybackCommand::pause());
    // Checked without a wait: the wish to play has to be gone as soon as the command returns.
    require(!playingWithoutFailure(*after.playback()), QStringLiteral("pause remains independent of empty favorites"));
    send(after, PlaybackCommand::togglePlayPause());
    QCoro::Task<void> resumed = waitOnApplication(
        application, QStringLiteral("empty favorites play resumes"), scopeWaitLimit,
        [](AppDelegate& now) {
            // Also asks for the base gain, so the step ends only when a resumed song is back at
            // its normal volume with no fade running.
            return playingWithoutFailure(*now.playback()) && noRequestPending(now) && playsAtBaseGain(*now.playback());
        },
        stop);
    co_await std::move(resumed);
    smokeLog(QStringLiteral("TRANSPORT-ROOT savedScope=favorites activeFavorites=0; next/previous blocked before "
                            "selection; play/pause still works REPRODUCED"));
}

// Steps 7 to 10: a stored favourites scope without favourites comes back as
// all songs, and next and previous navigate again.
QCoro::Task<void> correctRestoredScope(QPointer<AppDelegate> application, QString song, std::stop_token stop)
{
    AppDelegate& app = liveApplication(application, stop);
    const std::unique_ptr<PreferencesStore> defaults = app.libraryDefaults();
    // The preferences are written first and then restored from, which imitates a launch that finds
    // this text stored.
    defaults->setString(scopeKey, toRaw(ListeningScope::favorites));
    defaults->setString(QString::fromLatin1(ListeningPolicy::legacyScopeKey), QStringLiteral("sequential"));
    app.listening()->policy().restoreListeningPolicy(*defaults);
    app.listening()->updateControls();
    // Both the active scope and the stored text must change. If only the active one did, the next
    // launch would start from the rejected scope again.
    require(stateOf(app).scope == ListeningScope::all && defaults->string(scopeKey) == QStringLiteral("all"),
            QStringLiteral("launch rejects an empty restored favorites scope and persists the valid policy"));

    // The three commands go away from the song, back to it and away again. Each wait has to finish
    // before the next command: without the return in between, the last movedOnFrom(song) would
    // already hold from the first next and prove nothing.
    send(app, PlaybackCommand::next());
    QCoro::Task<void> next = waitOnApplication(application, QStringLiteral("restored scope native next"),
                                               scopeWaitLimit, movedOnFrom(song), stop);
    co_await std::move(next);
    send(liveApplication(application, stop), PlaybackCommand::previous());
    QCoro::Task<void> previous = waitOnApplication(application, QStringLiteral("restored scope native previous"),
                                                   scopeWaitLimit, backOn(song), stop);
    co_await std::move(previous);
    send(liveApplication(application, stop), PlaybackCommand::next());
    QCoro::Task<void> custom = waitOnApplication(application, QStringLiteral("restored scope custom next"),
                                                 scopeWaitLimit, movedOnFrom(song), stop);
    co_await std::move(custom);
}

// Steps 11 and 12: a favourite keeps a stored favourites scope; an explicit
// favourites scope without favourites refuses next.
void checkExplicitScope(AppDelegate& app)
{
    const SongBookmark bookmark = required(app.listening()->facts().selectedBookmark(),
                                           QStringLiteral("launch preserves nonempty active-source favorites"));
    // A toggle adds the song only because the run started without favourites. The same call with
    // the same bookmark further down takes it out again.
    app.favorites().toggle(CatalogColumn::track, bookmark);
    const std::unique_ptr<PreferencesStore> defaults = app.libraryDefaults();
    defaults->setString(scopeKey, toRaw(ListeningScope::favorites));
    app.listening()->policy().restoreListeningPolicy(*defaults);
    require(stateOf(app).scope == ListeningScope::favorites,
            QStringLiteral("launch preserves nonempty active-source favorites"));

    // Removes the only favourite while the favourites scope stays active. No restore follows, so
    // nothing may replace the scope now.
    app.favorites().toggle(CatalogColumn::track, bookmark);
    app.favorites().flushToPreferences();
    // Read again here because the stage before ended on a next, so the current song is no longer
    // the one the suite started with.
    const std::optional<QString> current = currentSongID(*app.playback());
    const std::uint64_t serial = navigationSerial(app);
    send(app, PlaybackCommand::next());
    require(stateOf(app).scope == ListeningScope::favorites && currentSongID(*app.playback()) == current &&
                navigationSerial(app) == serial,
            QStringLiteral("manual favorites scope never silently escapes to the whole library"));
}

QCoro::Task<void> runScopeSteps(QPointer<AppDelegate> application, std::stop_token stop)
{
    AppDelegate& app = liveApplication(application, stop);
    const BrowsingState& state = stateOf(app);
    // Three songs give row 1 a neighbour on either side. Having no favourites is what makes the
    // favourites scope empty, and the toggles in checkExplicitScope depend on it too.
    require(app.listening()->favorites().activeFavorites().empty() && state.songs.size() >= 3 &&
                state.playbackLock.isEmpty(),
            QStringLiteral("empty-favorites launch fixture"));
    // A copy of the id, taken before the first co_await; the state reference is not used after
    // that.
    const QString song = state.songs[1].id();

    QCoro::Task<void> reproduced = reproduceEmptyScope(application, song, stop);
    co_await std::move(reproduced);
    QCoro::Task<void> corrected = correctRestoredScope(application, song, stop);
    co_await std::move(corrected);
    checkExplicitScope(liveApplication(application, stop));
    smokeLog(QStringLiteral("TRANSPORT-SCOPE empty launch corrected; real next/previous + custom next + pause/resume "
                            "PASS; nonempty favorites preserved; explicit empty scope stays constrained"));
}

// Paused, with the scope and its stored text as found.
void restoreScope(const QPointer<AppDelegate>& application, ListeningScope scope, const std::optional<QString>& stored)
{
    // This also runs after a failure, when the application may be gone. Returning quietly then
    // lets the original failure reach the caller.
    if (!application || !application->listening()) {
        return;
    }
    AppDelegate& app = *application;
    send(app, PlaybackCommand::pause());
    stateOf(app).scope = scope;
    app.listening()->updateControls();
    const std::unique_ptr<PreferencesStore> defaults = app.libraryDefaults();
    if (stored) {
        defaults->setString(scopeKey, *stored);
    } else {
        // A key that was absent is removed rather than written with a default, so a later launch
        // again finds no stored scope.
        defaults->remove(scopeKey);
    }
}

} // namespace

QCoro::Task<void> runTransportScopeChecks(QPointer<AppDelegate> application, std::stop_token stop)
{
    AppDelegate& app = liveApplication(application, stop);
    // Both values must be read before runScopeSteps is called. A QCoro task starts at once, so the
    // steps change the scope before their first suspension.
    const std::optional<QString> stored = app.libraryDefaults()->string(scopeKey);
    const ListeningScope scope = stateOf(app).scope;
    const auto restore = [application, scope, stored] { restoreScope(application, scope, stored); };
    // A failure before the first suspension is kept inside the task and surfaces at the co_await
    // in thenRestore, so the restore runs in that case too.
    QCoro::Task<void> steps = thenRestore(runScopeSteps(application, stop), restore);
    co_await std::move(steps);
}

} // namespace ferrotune
