#include <app/selfcheck/SmokeStages.h>

#include <app/selfcheck/FadeJudgement.h>
#include <app/selfcheck/MainThreadWait.h>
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

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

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

// Every fade the engine starts, and each of its steps, while it lives.
// Judging the steps themselves, not a look at the volume a fixed time later,
// keeps a stalled main thread from failing the checks: a stall only makes a
// step later.
class FadeSteps {
public:
    FadeSteps(Playback& playback, const std::shared_ptr<MediaItem>& old) : playback_(&playback)
    {
        playback.onFadeStartForTest = [record = record_](float target) {
            record->starts.push_back(FadeStart{readMainThread(), target});
        };
        playback.onFadeStepForTest = [&playback, old, record = record_](double intoFade) {
            const MainThreadReading reading = readMainThread();
            record->steps.push_back(FadeStep{intoFade, reading, playback.playerForTest().volume(),
                                             playback.playerForTest().currentItem() == old,
                                             record->starts.empty() ? 0 : record->starts.size() - 1});
        };
    }
    ~FadeSteps()
    {
        if (playback_) {
            playback_->onFadeStepForTest = nullptr;
            playback_->onFadeStartForTest = nullptr;
        }
    }
    FadeSteps(const FadeSteps&) = delete;
    FadeSteps& operator=(const FadeSteps&) = delete;

    const FadeRecord& record() const { return *record_; }

private:
    QPointer<Playback> playback_;
    std::shared_ptr<FadeRecord> record_ = std::make_shared<FadeRecord>();
};

// Resolves the song's media on the live provider and hands it to the engine
// (see playSongDirectly); answers the system uptime read just before the
// engine was handed the song, with the main thread's run-queue wait.
QCoro::Task<MainThreadReading> playSongDirectlyAt(SmokeRunPtr run, Song song)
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
    const MainThreadReading handedOver = readMainThread();
    livePlayback(*run).play(songs, index, media, application.catalog().descriptor().id, place, std::nullopt, nullptr);
    co_return handedOver;
}

} // namespace

// Resolves the song's media on the live provider and hands it to the engine
// with the whole song list and the song's place on the reels as its
// bookmark, as the program's own selection does (no history entry, nothing
// prepared). With its place known, a later random move can leave the
// playing song out whatever the draw.
QCoro::Task<void> playSongDirectly(SmokeRunPtr run, Song song)
{
    QCoro::Task<MainThreadReading> playing = playSongDirectlyAt(std::move(run), std::move(song));
    co_await std::move(playing);
}

namespace {

// Steps 3 to 6: the audible old item fades out before the new one goes in,
// the superseded item's late notices change nothing, and the new song fades
// in from silence.
QCoro::Task<void> replaceAudibly(SmokeRunPtr run, Song third)
{
    const int fadeOuts = livePlayback(*run).fadeOutStartsForTest();
    const int fadeIns = livePlayback(*run).fadeInStartsForTest();
    const std::shared_ptr<MediaItem> old = currentItem(*run);
    const FadeSteps fades(livePlayback(*run), old);
    QCoro::Task<MainThreadReading> replace = playSongDirectlyAt(run, third);
    const MainThreadReading handedOver = co_await std::move(replace);
    require(livePlayback(*run).isTransitionPending() && livePlayback(*run).fadeOutStartsForTest() == fadeOuts + 1,
            QStringLiteral("audible old item starts fade-out before replacement"));

    std::function<bool()> fadeOutOver = [run, old] {
        return !livePlayback(*run).isFadingForTest() || currentItem(*run) != old;
    };
    QCoro::Task<void> fading = smokeWaitFor(run, QStringLiteral("old audio fade-out steps"), 20, fadeOutOver);
    co_await std::move(fading);
    requireFadeClock(fades.record().steps, handedOver);
    judgeFadeOut(fades.record().steps, handedOver);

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
    requireFadeClock(fades.record().steps, handedOver);
    judgeFadeIn(fades.record());
}

} // namespace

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

    QCoro::Task<void> replacing = replaceAudibly(run, third);
    co_await std::move(replacing);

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
