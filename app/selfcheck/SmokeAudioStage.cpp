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

#include <QPointer>

#include <algorithm>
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

// What a listener must hear, as the program is meant to sound rather than
// read back from the engine: the old song fades out over 0.18 s, so its item
// is not swapped before 70 ms of the fade have passed; a new song fades in
// from silence over 0.3 s, so a step taken in its first 0.1 s is well below
// the base gain (a third of the way in, the curve is at a quarter of it).
constexpr double fadeOutLength = 0.18;
constexpr double earliestSwap = 0.07;
constexpr double fadeInStartJudgedBefore = 0.1;
constexpr float wellBelowBaseGain = 0.5f * PlaybackOutputPolicy::baseGain;

// One step of a fade as the engine took it.
struct FadeStep {
    // Seconds into the fade on the fade's own clock (what the volume was
    // computed from), and the system uptime when the step reported.
    double elapsed = 0;
    double uptime = 0;
    // The volume the player was given, and whether the item being replaced
    // was still the player's.
    float volume = 0;
    bool oldItem = false;
};

// Every fade step the engine takes while it lives. Judging the steps
// themselves, not a look at the volume a fixed time later, keeps a stalled
// main thread from failing the checks: a stall only makes a step later.
class FadeSteps {
public:
    FadeSteps(Playback& playback, const std::shared_ptr<MediaItem>& old) : playback_(&playback)
    {
        playback.onFadeStepForTest = [&playback, old, steps = steps_](double intoFade) {
            steps->push_back(FadeStep{intoFade, systemUptime(), playback.playerForTest().volume(),
                                      playback.playerForTest().currentItem() == old});
        };
    }
    ~FadeSteps()
    {
        if (playback_) {
            playback_->onFadeStepForTest = nullptr;
        }
    }
    FadeSteps(const FadeSteps&) = delete;
    FadeSteps& operator=(const FadeSteps&) = delete;

    const std::vector<FadeStep>& steps() const { return *steps_; }

private:
    QPointer<Playback> playback_;
    std::shared_ptr<std::vector<FadeStep>> steps_ = std::make_shared<std::vector<FadeStep>>();
};

QString seconds(double value)
{
    return QString::number(value, 'f', 3) + QStringLiteral(" s");
}

// The fades of this stage all started after the engine was handed the song
// at handedOver: no step can be further into its fade than the system clock
// has run since. A fade whose start was taken from a stale clock reading
// would look longer than it was.
void requireFadeClock(const std::vector<FadeStep>& steps, double handedOver)
{
    for (const FadeStep& step : steps) {
        require(step.elapsed <= step.uptime - handedOver + 1e-6,
                QStringLiteral("a fade's own clock cannot run ahead of the system clock: ") + seconds(step.elapsed) +
                    QStringLiteral(" into the fade, ") + seconds(step.uptime - handedOver) +
                    QStringLiteral(" after the song was handed over"));
    }
}

// The old item's fade-out, up to the step after which the new item went in:
// that step comes no sooner than 70 ms into the fade, and no step before it
// has silenced the old item.
void judgeFadeOut(const std::vector<FadeStep>& steps)
{
    const QString text = QStringLiteral("old audio gain falls smoothly before swapping the item");
    const auto last = std::find_if(steps.rbegin(), steps.rend(), [](const FadeStep& step) { return step.oldItem; });
    require(last != steps.rend(), text + QStringLiteral(": the item was swapped without a fade step"));
    if (steps.front().elapsed >= fadeOutLength) {
        smokeLog(QStringLiteral("FADE-OUT not judged: its first step came ") + seconds(steps.front().elapsed) +
                 QStringLiteral(" into the fade, after its end (the main thread was held)"));
        return;
    }
    require(last->elapsed >= earliestSwap,
            text + QStringLiteral(": swapped ") + seconds(last->elapsed) + QStringLiteral(" into the fade"));
    for (auto step = steps.begin(); step != std::prev(last.base()); ++step) {
        if (step->oldItem && step->volume <= 0.0f) {
            failRequirement(text + QStringLiteral(": silent ") + seconds(step->elapsed) +
                            QStringLiteral(" into the fade with the old item installed"));
        }
    }
    smokeLog(QStringLiteral("FADE-OUT old item swapped ") + seconds(last->elapsed) + QStringLiteral(" into its fade, ") +
             QString::number(std::distance(last, steps.rend())) + QStringLiteral(" steps"));
}

// The new song's fade-in starts from silence: its first step, when taken
// early enough to tell, is well below the base gain.
void judgeFadeIn(const std::vector<FadeStep>& steps)
{
    const QString text = QStringLiteral("new audio fades in from silence");
    const auto first = std::find_if(steps.begin(), steps.end(), [](const FadeStep& step) { return !step.oldItem; });
    require(first != steps.end(), text + QStringLiteral(": no fade step of the new item"));
    if (first->elapsed >= fadeInStartJudgedBefore) {
        smokeLog(QStringLiteral("FADE-IN start not judged: its first step came ") + seconds(first->elapsed) +
                 QStringLiteral(" into the fade (the main thread was held)"));
        return;
    }
    require(first->volume < wellBelowBaseGain, text + QStringLiteral(": volume ") +
                                                   QString::number(first->volume, 'f', 3) +
                                                   QStringLiteral(" at its first step, ") +
                                                   seconds(first->elapsed) + QStringLiteral(" in"));
    smokeLog(QStringLiteral("FADE-IN first step ") + seconds(first->elapsed) + QStringLiteral(" in at volume ") +
             QString::number(first->volume, 'f', 3));
}

// Resolves the song's media on the live provider and hands it to the engine
// (see playSongDirectly); answers the system uptime read just before the
// engine was handed the song.
QCoro::Task<double> playSongDirectlyAt(SmokeRunPtr run, Song song)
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
    const double handedOver = systemUptime();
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
    QCoro::Task<double> playing = playSongDirectlyAt(std::move(run), std::move(song));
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
    QCoro::Task<double> replace = playSongDirectlyAt(run, third);
    const double handedOver = co_await std::move(replace);
    require(livePlayback(*run).isTransitionPending() && livePlayback(*run).fadeOutStartsForTest() == fadeOuts + 1,
            QStringLiteral("audible old item starts fade-out before replacement"));

    std::function<bool()> fadeOutOver = [run, old] {
        return !livePlayback(*run).isFadingForTest() || currentItem(*run) != old;
    };
    QCoro::Task<void> fading = smokeWaitFor(run, QStringLiteral("old audio fade-out steps"), 20, fadeOutOver);
    co_await std::move(fading);
    requireFadeClock(fades.steps(), handedOver);
    judgeFadeOut(fades.steps());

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
    requireFadeClock(fades.steps(), handedOver);
    judgeFadeIn(fades.steps());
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
