#include <app/selfcheck/FadeJudgement.h>

#include <app/selfcheck/SmokeLog.h>
#include <core/playback/PlaybackTiming.h>

#include <QString>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace ferrotune {
namespace {

// What a listener must hear, as the program is meant to sound rather than
// read back from the engine: the old song fades out over 0.18 s, its gain
// falling in steps, so its item is not swapped before 70 ms of the fade's
// own clock, nor before 0.15 s of the run's clock since the song was handed
// over; a new song fades in from silence over 0.3 s, so a step taken in its
// first 0.1 s is well below the base gain (a third of the way in, the curve
// is at a quarter of it), a step lies between silence and the base gain,
// and the base gain comes no sooner than 0.28 s after the fade began.
constexpr double fadeOutLength = 0.18;
constexpr double fadeInLength = 0.3;
constexpr double earliestSwap = 0.07;
constexpr double earliestSwapAfterHandOver = 0.15;
constexpr double earliestFullFadeIn = 0.28;
constexpr double fadeInStartJudgedBefore = 0.1;
constexpr float baseGain = PlaybackOutputPolicy::baseGain;
constexpr float wellBelowBaseGain = 0.5f * baseGain;

QString seconds(double value)
{
    return QString::number(value, 'f', 3) + QStringLiteral(" s");
}

QString volumeText(float volume)
{
    return QString::number(volume, 'f', 3);
}

bool between(float volume)
{
    return volume > 0.0f && volume < baseGain;
}

} // namespace

// The fades of this stage all started after the engine was handed the song
// at handedOver: no step can be further into its fade than the system clock
// has run since. A fade whose start was taken from a stale clock reading
// would look longer than it was.
void requireFadeClock(const std::vector<FadeStep>& steps, const MainThreadReading& handedOver)
{
    for (const FadeStep& step : steps) {
        require(step.elapsed <= step.reading.uptime - handedOver.uptime + 1e-6,
                QStringLiteral("a fade's own clock cannot run ahead of the system clock: ") + seconds(step.elapsed) +
                    QStringLiteral(" into the fade, ") + seconds(step.reading.uptime - handedOver.uptime) +
                    QStringLiteral(" after the song was handed over"));
    }
}

// The old item's fade-out, up to the step after which the new item went in:
// that step comes no sooner than 70 ms into the fade by its own clock and
// 0.15 s after the hand-over by the run's; every step before it leaves the
// old item audible, and one of them lowers its gain below the base gain.
// A first step that came after the fade's end leaves no step in between:
// that is forgiven only as far as the main thread waited for a processor
// since the hand-over.
void judgeFadeOut(const std::vector<FadeStep>& steps, const MainThreadReading& handedOver)
{
    const QString text = QStringLiteral("old audio gain falls smoothly before swapping the item");
    const auto last = std::find_if(steps.rbegin(), steps.rend(), [](const FadeStep& step) { return step.oldItem; });
    require(last != steps.rend(), text + QStringLiteral(": the item was swapped without a fade step"));
    require(last->elapsed >= earliestSwap,
            text + QStringLiteral(": swapped ") + seconds(last->elapsed) + QStringLiteral(" into the fade"));
    const double swapAfterHandOver = last->reading.uptime - handedOver.uptime;
    require(swapAfterHandOver >= earliestSwapAfterHandOver,
            text + QStringLiteral(": swapped ") + seconds(swapAfterHandOver) +
                QStringLiteral(" after the song was handed over"));
    const auto firstOfLast = std::prev(last.base());
    bool falling = false;
    for (auto step = steps.begin(); step != firstOfLast; ++step) {
        if (step->oldItem && step->volume <= 0.0f) {
            failRequirement(text + QStringLiteral(": silent ") + seconds(step->elapsed) +
                            QStringLiteral(" into the fade with the old item installed"));
        }
        falling = falling || (step->oldItem && between(step->volume));
    }
    if (!falling) {
        const FadeStep& first = steps.front();
        const StallVerdict late = judgeSpan(first.elapsed, fadeOutLength, handedOver, first.reading);
        if (late.kind == StallVerdict::Kind::forgiven) {
            smokeLog(QStringLiteral("FADE-OUT not judged: its first step came ") + seconds(first.elapsed) +
                     QStringLiteral(" into the fade, after its end") + late.waitText());
            return;
        }
        failRequirement(text + QStringLiteral(": no step between the base gain and the swap (volume ") +
                        volumeText(first.volume) + QStringLiteral(" at the first step, ") + seconds(first.elapsed) +
                        QStringLiteral(" into the fade") + late.waitText() + QStringLiteral(")"));
    }
    smokeLog(QStringLiteral("FADE-OUT old item swapped ") + seconds(last->elapsed) + QStringLiteral(" into its fade, ") +
             seconds(swapAfterHandOver) + QStringLiteral(" after the hand-over, ") +
             QString::number(std::distance(last, steps.rend())) + QStringLiteral(" steps"));
}

// The new song's fade-in: it starts from silence, its first step, when
// taken early enough to tell, well below the base gain; a step lies
// between silence and the base gain; and the step that sets the base gain
// comes no sooner than 0.28 s after the fade began, by the run's clock. A
// first step that came late is forgiven only as far as the main thread
// waited for a processor since the fade began.
void judgeFadeIn(const FadeRecord& record)
{
    const QString text = QStringLiteral("new audio fades in from silence");
    const std::vector<FadeStep>& steps = record.steps;
    const auto first = std::find_if(steps.begin(), steps.end(), [](const FadeStep& step) { return !step.oldItem; });
    require(first != steps.end() && first->fade < record.starts.size(),
            text + QStringLiteral(": no fade step of the new item"));
    const FadeStart& start = record.starts[first->fade];
    require(start.target == baseGain, text + QStringLiteral(": the new item's fade heads for volume ") +
                                          volumeText(start.target));
    std::vector<FadeStep> fadeIn;
    std::copy_if(first, steps.end(), std::back_inserter(fadeIn),
                 [fade = first->fade](const FadeStep& step) { return step.fade == fade; });

    const StallVerdict lateStart = judgeSpan(first->elapsed, fadeInStartJudgedBefore, start.reading, first->reading);
    if (lateStart.kind == StallVerdict::Kind::forgiven) {
        smokeLog(QStringLiteral("FADE-IN start not judged: its first step came ") + seconds(first->elapsed) +
                 QStringLiteral(" into the fade") + lateStart.waitText());
    } else {
        require(first->volume < wellBelowBaseGain,
                text + QStringLiteral(": volume ") + volumeText(first->volume) + QStringLiteral(" at its first step, ") +
                    seconds(first->elapsed) + QStringLiteral(" in") + (lateStart.over() ? lateStart.waitText() : QString()));
        smokeLog(QStringLiteral("FADE-IN first step ") + seconds(first->elapsed) + QStringLiteral(" in at volume ") +
                 volumeText(first->volume));
    }

    const auto full = std::find_if(fadeIn.begin(), fadeIn.end(), [](const FadeStep& step) {
        return std::abs(step.volume - baseGain) < 1e-6f;
    });
    require(full != fadeIn.end(), text + QStringLiteral(": the fade never set the base gain"));
    const double length = full->reading.uptime - start.reading.uptime;
    require(length >= earliestFullFadeIn, text + QStringLiteral(": the base gain came ") + seconds(length) +
                                              QStringLiteral(" after the fade began"));

    if (std::none_of(fadeIn.begin(), fadeIn.end(), [](const FadeStep& step) { return between(step.volume); })) {
        const StallVerdict late = judgeSpan(first->elapsed, fadeInLength, start.reading, first->reading);
        if (late.kind == StallVerdict::Kind::forgiven) {
            smokeLog(QStringLiteral("FADE-IN steps not judged: its first step came ") + seconds(first->elapsed) +
                     QStringLiteral(" into the fade, after its end") + late.waitText());
            return;
        }
        failRequirement(text + QStringLiteral(": no step between silence and the base gain (first step ") +
                        seconds(first->elapsed) + QStringLiteral(" into the fade") + late.waitText() +
                        QStringLiteral(")"));
    }
    smokeLog(QStringLiteral("FADE-IN base gain ") + seconds(length) + QStringLiteral(" after the fade began, ") +
             QString::number(fadeIn.size()) + QStringLiteral(" steps"));
}

} // namespace ferrotune
