#include <app/selfcheck/SmokeStages.h>

#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/SmokeItemNotices.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/browsing/ListeningFacts.h>
#include <app/engine/Playback.h>
#include <app/listening/ListeningSession.h>
#include <app/shell/AppDelegate.h>
#include <core/playback/PlaybackTiming.h>
#include <core/service/LibraryService.h>
#include <platform/media/MediaItem.h>
#include <platform/media/MediaPlayer.h>

#include <algorithm>
#include <cstdint>

namespace ferrotune {
namespace {

std::shared_ptr<MediaItem> currentItem(const SmokeRun& run)
{
    return livePlayback(run).playerForTest().currentItem();
}

bool currentSongIs(const SmokeRun& run, const Song& song)
{
    const Song* track = livePlayback(run).track();
    return track && track->id() == song.id();
}

double elapsed(const SmokeRun& run)
{
    return livePlayback(run).timeline().elapsed();
}

// Playing for at least half a second, faded in to the base gain.
std::function<bool()> fadedIn(const SmokeRunPtr& run)
{
    return [run] { return elapsed(*run) >= 0.5 && playsAtBaseGain(livePlayback(*run)); };
}

} // namespace

// Resolves the song's media on the live provider and hands it to the engine
// with the whole song list and the song's place on the reels as its
// bookmark, as the program's own selection does (no history entry, nothing
// prepared). With its place known, a later random move can leave the
// playing song out whatever the draw.
QCoro::Task<void> playSongDirectly(SmokeRunPtr run, Song song)
{
    QCoro::Task<ResolvedMedia> resolving = liveApplication(*run).catalog().resolveMedia(song, run->stop);
    const ResolvedMedia media = co_await std::move(resolving);
    AppDelegate& application = liveApplication(*run);
    const ListeningSession& listening = liveListening(*run);
    const std::vector<Song> songs = listening.state().songs;
    const auto index = std::find(songs.begin(), songs.end(), song) - songs.begin();
    const std::optional<SongBookmark> place = listening.facts().bookmarkForSong(index);
    if (index >= std::ssize(songs) || !place) {
        throw SmokeFailure::failed(QStringLiteral("the audio stage's song left the list: ") + song.id());
    }
    livePlayback(*run).play(songs, index, media, application.catalog().descriptor().id, place, std::nullopt, nullptr);
}

QCoro::Task<void> runAudioTransitionStage(SmokeRunPtr run)
{
    const QString order = QStringLiteral("the audio stage follows the grace stage");
    const Song second = required(run->secondSong, order);
    const Song third = required(run->thirdSong, order);

    std::function<bool()> third0 = [run] { return elapsed(*run) >= 0.5; };
    QCoro::Task<void> audio = smokeWaitFor(run, QStringLiteral("third audio"), 20, third0);
    co_await std::move(audio);
    std::function<bool()> atBase = [run] { return playsAtBaseGain(livePlayback(*run)); };
    QCoro::Task<void> initial = smokeWaitFor(run, QStringLiteral("initial fade-in finishes"), 20, atBase);
    co_await std::move(initial);

    const int fadeOuts = livePlayback(*run).fadeOutStartsForTest();
    const int fadeIns = livePlayback(*run).fadeInStartsForTest();
    const std::shared_ptr<MediaItem> old = currentItem(*run);
    // The fade-out is judged by its own steps as the engine takes them, not
    // by a look at the volume a fixed time later, which a stalled main thread
    // could take only after the fade (on the wall clock) has ended.
    auto fellSmoothly = std::make_shared<bool>(false);
    {
        Playback& playback = livePlayback(*run);
        playback.onFadeStepForTest = [&playback, old, fellSmoothly] {
            const float volume = playback.playerForTest().volume();
            if (playback.playerForTest().currentItem() == old && volume > 0 &&
                volume < PlaybackOutputPolicy::baseGain) {
                *fellSmoothly = true;
            }
        };
    }
    QCoro::Task<void> replace = playSongDirectly(run, third);
    co_await std::move(replace);
    require(livePlayback(*run).isTransitionPending() && livePlayback(*run).fadeOutStartsForTest() == fadeOuts + 1,
            QStringLiteral("audible old item starts fade-out before replacement"));

    std::function<bool()> fadeOutStepped = [run, old, fellSmoothly] {
        return *fellSmoothly || !livePlayback(*run).isFadingForTest() || currentItem(*run) != old;
    };
    QCoro::Task<void> fading = smokeWaitFor(run, QStringLiteral("old audio fade-out steps"), 20, fadeOutStepped);
    co_await std::move(fading);
    livePlayback(*run).onFadeStepForTest = nullptr;
    require(*fellSmoothly, QStringLiteral("old audio gain falls smoothly before swapping the item"));

    // Late notices of the item being replaced, checked once the engine has
    // received both.
    const std::uint64_t randomSerial = liveListening(*run).state().randomSerial;
    {
        const SmokeItemNotices watch(*old);
        old->raisePlayedToEnd();
        old->raiseFailedToPlayToEnd(MediaError{QStringLiteral("smoke"), -1, QStringLiteral("superseded item")});
        std::function<bool()> delivered = [counts = watch.counts()] {
            return counts->ends > 0 && counts->failures > 0;
        };
        QCoro::Task<void> notices =
            smokeWaitFor(run, QStringLiteral("superseded item notices delivered"), 10, delivered);
        co_await std::move(notices);
    }
    require(livePlayback(*run).isPlaying() && !livePlayback(*run).failure() &&
                liveListening(*run).state().randomSerial == randomSerial && currentSongIs(*run, third),
            QStringLiteral("superseded item notifications cannot fail or advance the new selection"));

    std::function<bool()> swapped = [run, old, fadeIns] {
        return currentItem(*run) != old && livePlayback(*run).fadeInStartsForTest() > fadeIns &&
               !livePlayback(*run).isFadingForTest() && elapsed(*run) >= 0.5;
    };
    QCoro::Task<void> newAudio = smokeWaitFor(run, QStringLiteral("new audio fade-in"), 25, swapped);
    co_await std::move(newAudio);

    const std::shared_ptr<MediaItem> before = currentItem(*run);
    QCoro::Task<void> toSecond = playSongDirectly(run, second);
    co_await std::move(toSecond);
    QCoro::Task<void> toThird = playSongDirectly(run, third);
    co_await std::move(toThird);
    livePlayback(*run).resume();
    // A transition stays pending until the new item's audio really flows.
    std::function<bool()> settled = [run] { return !livePlayback(*run).isTransitionPending(); };
    QCoro::Task<void> installed = smokeWaitFor(run, QStringLiteral("latest replacement installed"), 25, settled);
    co_await std::move(installed);
    require(!livePlayback(*run).isTransitionPending() && currentItem(*run) != before && currentSongIs(*run, third),
            QStringLiteral("rapid replacement plus explicit play installs only the latest song"));
    QCoro::Task<void> latest = smokeWaitFor(run, QStringLiteral("latest replacement fades in"), 25, fadedIn(run));
    co_await std::move(latest);

    QCoro::Task<void> again = playSongDirectly(run, third);
    co_await std::move(again);
    require(livePlayback(*run).isTransitionPending(), QStringLiteral("second transition pending"));
    liveApplication(*run).sendPlaybackCommand(PlaybackCommand::pause());
    QCoro::Task<void> paused = smokeSleep(run, 0.6);
    co_await std::move(paused);
    const Playback& playback = livePlayback(*run);
    require(!playback.isPlaying() && playback.playerForTest().rate() == 0 && !playback.isFadingForTest() &&
                !playback.isTransitionPending(),
            QStringLiteral("pause cancels fade completion and never restarts audio"));

    livePlayback(*run).resume();
    QCoro::Task<void> resumed = smokeWaitFor(run, QStringLiteral("resume after cancelled fade"), 25, fadedIn(run));
    co_await std::move(resumed);
    smokeLog(QStringLiteral("AUDIO 180ms fade-out / 300ms fade-in after actual playback; pause cancels pending "
                            "replacement/fades"));
}

} // namespace ferrotune
