// The audio stage's fade judgement over fades made to measure: an engine's
// steps as they would be recorded, sound or faulty, on an idle machine or
// after a stall of the main thread that the machine caused or not.
#include <app/selfcheck/FadeJudgement.h>

#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/tests/CapturedOutput.h>
#include <core/playback/PlaybackTiming.h>

#include <gtest/gtest.h>

#include <optional>

namespace ferrotune {
namespace {

constexpr float baseGain = PlaybackOutputPolicy::baseGain;
constexpr double handOverAt = 500.0;

// An engine's fades as the recorder would see them: the old item fades out
// (or is held at a volume), then the new item fades in once its audio
// flows. Each fade ticks every interval; its first tick may come late (a
// stall of the main thread), with the run-queue wait the stall brought.
struct Engine {
    double interval = 1.0 / 60.0;
    double fadeOut = 0.18;
    double fadeIn = 0.3;
    // The volume the fade-out heads for; the base gain holds the old song.
    float fadeOutTarget = 0.0f;
    double fadeOutFirstStepLate = 0;
    double fadeInFirstStepLate = 0;
    // The run-queue wait during those stalls; absent: unreadable.
    std::optional<double> fadeOutStallWait = 0.0;
    std::optional<double> fadeInStallWait = 0.0;
};

struct Recording {
    FadeRecord record;
    MainThreadReading handedOver;
};

Recording record(const Engine& engine)
{
    Recording out;
    double wait = 1.0;
    bool readable = true;
    const auto reading = [&](double uptime) {
        return MainThreadReading{uptime, readable ? std::optional<double>(wait) : std::nullopt};
    };
    out.handedOver = reading(handOverAt);
    // Steps of one fade from its start at the given uptime; answers when it ended.
    const auto fade = [&](double start, float from, float to, double duration, double late,
                          std::optional<double> stallWait, bool oldItem) {
        const std::size_t index = out.record.starts.size();
        out.record.starts.push_back(FadeStart{reading(start), to});
        const AudioFade curve(from, to, duration);
        double elapsed = std::max(engine.interval, late);
        if (late > 0) {
            readable = stallWait.has_value();
            wait += stallWait.value_or(0);
        }
        for (;;) {
            out.record.steps.push_back(
                FadeStep{elapsed, reading(start + elapsed), curve.volume(elapsed), oldItem, index});
            if (elapsed >= curve.duration) {
                return start + elapsed;
            }
            elapsed += engine.interval;
        }
    };
    const double swapped = fade(handOverAt, baseGain, engine.fadeOutTarget, engine.fadeOut,
                                engine.fadeOutFirstStepLate, engine.fadeOutStallWait, true);
    // The new item's audio flows a little after it went in.
    fade(swapped + 0.05, 0.0f, baseGain, engine.fadeIn, engine.fadeInFirstStepLate, engine.fadeInStallWait, false);
    return out;
}

TEST(FadeJudgementTest, FadesThatFallAndRiseInStepsOverTheirLengthPassAndOnlyAStallTheMachineCausedIsForgiven)
{
    const auto with = [](auto change) {
        Engine engine;
        change(engine);
        return engine;
    };
    const struct {
        const char* name;
        Engine engine;
        // A fragment of the failure; empty: the fades pass.
        const char* failure;
        // A fragment of a line the judges write.
        const char* line;
    } cases[] = {
        {"a sound engine", Engine{}, "", "FADE-OUT old item swapped 0.183 s into its fade"},
        {"the old song held at full volume, then cut", with([](Engine& e) { e.fadeOutTarget = baseGain; }),
         "no step between the base gain and the swap", ""},
        {"a fade timer ticking every 0.2 s", with([](Engine& e) { e.interval = 0.2; }),
         "no step between the base gain and the swap", ""},
        {"a fade-in of 50 ms", with([](Engine& e) { e.fadeIn = 0.05; }), "the base gain came 0.050 s after", ""},
        {"a fade-out of 0.1 s", with([](Engine& e) { e.fadeOut = 0.1; }), "after the song was handed over", ""},
        {"the fade-out's steps swallowed by a wait for a processor", with([](Engine& e) {
             e.fadeOutFirstStepLate = 0.3;
             e.fadeOutStallWait = 0.28;
         }),
         "", "FADE-OUT not judged: its first step came 0.300 s into the fade, after its end, the main thread waited "
             "0.280 s for a processor"},
        {"the fade-out's steps swallowed by the program's own stall",
         with([](Engine& e) { e.fadeOutFirstStepLate = 0.3; }), "no step between the base gain and the swap", ""},
        {"the fade-out's steps swallowed where the wait cannot be read", with([](Engine& e) {
             e.fadeOutFirstStepLate = 0.3;
             e.fadeOutStallWait = std::nullopt;
         }),
         "no step between the base gain and the swap", ""},
        {"the fade-in's start delayed by a wait for a processor", with([](Engine& e) {
             e.fadeInFirstStepLate = 0.15;
             e.fadeInStallWait = 0.12;
         }),
         "", "FADE-IN start not judged: its first step came 0.150 s into the fade"},
        {"the fade-in's steps swallowed by a wait for a processor", with([](Engine& e) {
             e.fadeInFirstStepLate = 0.35;
             e.fadeInStallWait = 0.34;
         }),
         "", "FADE-IN steps not judged"},
        {"the fade-in's steps swallowed by the program's own stall",
         with([](Engine& e) { e.fadeInFirstStepLate = 0.35; }), "volume 0.501 at its first step", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const Recording recording = record(test.engine);
        CapturedOutput output;
        QString failure;
        try {
            requireFadeClock(recording.record.steps, recording.handedOver);
            judgeFadeOut(recording.record.steps, recording.handedOver);
            judgeFadeIn(recording.record);
        } catch (const SmokeFailure& failed) {
            failure = failed.text();
        }
        const QString lines = output.lines().join(QLatin1Char('\n'));
        if (*test.failure == '\0') {
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        } else {
            EXPECT_TRUE(failure.contains(QString::fromUtf8(test.failure))) << failure.toStdString();
        }
        EXPECT_TRUE(lines.contains(QString::fromUtf8(test.line))) << lines.toStdString();
    }
}

} // namespace
} // namespace ferrotune
