#include <app/selfcheck/SmokeStages.h>

#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/selfcheck/SmokeTrace.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/engine/Playback.h>
#include <app/listening/ListeningSession.h>
#include <app/listening/SongPreview.h>
#include <app/shell/AppDelegate.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <app/views/window/PlayerWindowView.h>

namespace ferrotune {
namespace {

// The song at a row of the live song list, noted for later stages.
Song songAt(const SmokeRun& run, std::size_t row)
{
    const std::vector<Song>& songs = liveListening(run).state().songs;
    if (row >= songs.size()) {
        throw SmokeFailure::failed(QStringLiteral("the grace stage needs three songs"));
    }
    return songs[row];
}

// Lands the live song wheel on a row, as a reel coming to rest does.
void commitRow(const SmokeRun& run, std::int64_t row)
{
    liveView(run).songWheel()->commitSelection(row, std::nullopt);
}

std::function<bool()> graceFor(const SmokeRunPtr& run, const QString& songID)
{
    return [run, songID] { return liveListening(*run).state().grace.trackID == songID; };
}

// The engine plays the song it was asked for, without a failure.
std::function<bool()> playingWanted(const SmokeRunPtr& run, const QString& songID)
{
    return [run, songID] {
        const Playback& playback = livePlayback(*run);
        return currentSongID(playback) == songID && playback.wantsPlayback() && !playback.failure();
    };
}

QString orNil(const std::optional<QString>& value)
{
    return value.value_or(QStringLiteral("nil"));
}

} // namespace

QCoro::Task<void> runFirstGraceStage(SmokeRunPtr run)
{
    if (!run->firstFavorite) {
        run->firstFavorite = songAt(*run, 0);
    }
    const Song first = *run->firstFavorite;
    commitRow(*run, 0);
    QCoro::Task<void> armed = smokeWaitFor(run, QStringLiteral("grace armed"), 20, graceFor(run, first.id()));
    co_await std::move(armed);

    const ArmedGrace grace = armedGrace(*run);
    QCoro::Task<void> early = smokeSleepUntil(run, grace.started + 1.6);
    co_await std::move(early);
    // A machine that kept the main thread waiting may bring this look past
    // the grace's end and find the song selected and playing already; then
    // when it was selected is what counts, and a grace too short fails as
    // such before any look is judged late.
    const std::optional<StallVerdict> lateLook =
        judgeGraceLook(*run, QStringLiteral("must not play before 2 seconds"),
                       QStringLiteral("must not play before 2 seconds (the transport not playing)"),
                       QStringLiteral("the first grace's look at 1.6 s"), grace);
    require(lateLook.has_value() || !livePlayback(*run).isPlaying(), QStringLiteral("must not play before 2 seconds"));

    QCoro::Task<void> autoplay =
        smokeWaitFor(run, QStringLiteral("two-second autoplay"), 20, playingWanted(run, first.id()));
    co_await std::move(autoplay);
    const QString shortfall = graceShortfall(*run, grace);
    require(selectedSince(*run, first.id(), grace.started) && shortfall.isEmpty(),
            QStringLiteral("grace shorter than 2 seconds") + shortfall);

    std::function<bool()> audible = [run] { return livePlayback(*run).timeline().elapsed() >= 1.0; };
    QCoro::Task<void> live = smokeWaitFor(run, QStringLiteral("live audio"), 25, audible);
    co_await std::move(live);
    smokeLog(QStringLiteral("GRACE first selection waits >=2s; real audio time=") +
             smoketrace::shortestDecimal(livePlayback(*run).elapsed()));
}

QCoro::Task<void> runRapidReselectionStage(SmokeRunPtr run)
{
    const Song first =
        required(run->firstFavorite, QStringLiteral("rapid reselection follows the first favourite's grace"));
    run->secondSong = songAt(*run, 1);
    commitRow(*run, 1);
    QCoro::Task<void> second = smokeWaitFor(run, QStringLiteral("second grace"), 20, graceFor(run, run->secondSong->id()));
    co_await std::move(second);
    require(!liveView(*run).progressView()->isEnabled(),
            QStringLiteral("candidate grace keeps actual progress but disables seeking"));

    const ArmedGrace secondGrace = armedGrace(*run);
    QCoro::Task<void> before = smokeSleepUntil(run, secondGrace.started + 1.3);
    co_await std::move(before);
    run->thirdSong = songAt(*run, 2);
    commitRow(*run, 2);
    QCoro::Task<void> replacement =
        smokeWaitFor(run, QStringLiteral("replacement grace"), 20, graceFor(run, run->thirdSong->id()));
    co_await std::move(replacement);

    const ArmedGrace replacementGrace = armedGrace(*run);
    QCoro::Task<void> stale = smokeSleepUntil(run, replacementGrace.started + 1.5);
    co_await std::move(stale);
    // A check that a machine's stall brings past the replacement's own two
    // seconds may find the third song playing already; that it was not
    // selected before then is what counts, judged before the look.
    const std::optional<StallVerdict> lateLook =
        judgeGraceLook(*run, QStringLiteral("old audio continues and stale timer does not fire"),
                       QStringLiteral("old audio continues (the first song still playing)"),
                       QStringLiteral("the replacement grace's look at 1.5 s"), replacementGrace);
    const bool oldContinues =
        lateLook.has_value() || (currentSongID(livePlayback(*run)) == first.id() && livePlayback(*run).isPlaying());
    require(!selectedSince(*run, run->secondSong->id(), secondGrace.started) && oldContinues,
            QStringLiteral("old audio continues and stale timer does not fire"));

    // The song the pause stops: the first one, unless the stall forgiven
    // above let the replacement play after its two seconds.
    const std::optional<QString> paused = currentSongID(livePlayback(*run));
    if (paused != first.id()) {
        const StallVerdict forgiven =
            required(lateLook, QStringLiteral("old audio continues and stale timer does not fire: ") + orNil(paused) +
                                   QStringLiteral(" plays before the pause"));
        logStallSkip(QStringLiteral("cancelled grace must not revive (the first song kept)"),
                     QStringLiteral("a stall let ") + orNil(paused) +
                         QStringLiteral(" play before the pause; that song is expected instead") + forgiven.waitText());
    }
    liveApplication(*run).sendPlaybackCommand(PlaybackCommand::togglePlayPause());
    require(!livePlayback(*run).isPlaying() && !liveListening(*run).state().grace.trackID,
            QStringLiteral("pause cancels grace"));
    QCoro::Task<void> cancelled = smokeSleep(run, 1.3);
    co_await std::move(cancelled);
    const Playback& playback = livePlayback(*run);
    const std::optional<QString> active = currentSongID(playback);
    require(active == paused && !playback.isPlaying(),
            QStringLiteral("cancelled grace must not revive: expected=") + orNil(paused) + QStringLiteral(" active=") +
                orNil(active) + QStringLiteral(" playing=") +
                (playback.isPlaying() ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" grace=") +
                orNil(liveListening(*run).state().grace.trackID));
    smokeLog(QStringLiteral("GRACE rapid reselection restarts; old audio continues; pause cancels"));

    liveApplication(*run).sendPlaybackCommand(PlaybackCommand::play());
    QCoro::Task<void> explicitPlay = smokeWaitFor(run, QStringLiteral("explicit play resolves without grace"), 20,
                                                  playingWanted(run, run->thirdSong->id()));
    co_await std::move(explicitPlay);
}

} // namespace ferrotune
