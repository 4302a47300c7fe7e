// What the listener hears on every road that puts a song into the player or
// starts it again: the player that plays starts silent, rises along the
// fade-in's curve to -6 dB in 0.3 s and stays there, an old song that still
// sounds first falls along the fade-out's curve, and the player is muted
// exactly when the program is (as --muted makes it). Each fade is read at its
// steps on the test's own clock; the gains expected there are written below.

#include "EngineFixture.h"

#include <core/library/LibraryStorage.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestSupport.h>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <tuple>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace std::chrono_literals;

namespace {

// -6 dB: 10^(-6/20) as a float.
constexpr float minusSixDecibels = 0.50118721f;
const QString soundProvider = QStringLiteral("provider");

// A gain a fade must have reached this long after it started.
struct GainAt {
    double at;
    float gain;
};

// A fade is a smoothstep ramp stepped every 1/60 s: p = t / length, and the
// gain at t is from + (to - from) * p * p * (3 - 2p).
struct Curve {
    const char* name;
    float from;
    float to;
    double length;
    std::vector<GainAt> points;
};

// 0 to -6 dB in 0.3 s: p = 1/6, 1/3, 1/2, 2/3, 5/6.
const Curve fadeIn{"the fade-in",
                   0.0f,
                   minusSixDecibels,
                   0.3,
                   {{0.05, 0.0371250f}, {0.10, 0.1299374f}, {0.15, 0.2505936f}, {0.20, 0.3712498f}, {0.25, 0.4640622f}}};
// -6 dB to 0 in 0.18 s: p = 5/18, 5/9, 5/6.
const Curve fadeOut{"the fade-out", minusSixDecibels, 0.0f, 0.18, {{0.05, 0.4066560f}, {0.10, 0.2089999f}, {0.15, 0.0371250f}}};

// One step of a fade: when (seconds after the fade started, on the test's
// clock) and what the engine's player then held.
struct FadeStep {
    double at;
    float volume;
    bool muted;
    const MediaPlayer* player;
};

struct RecordedFade {
    double startedAt;
    float target;
    float startVolume;
    bool startMuted;
    const MediaPlayer* player;
    std::vector<FadeStep> steps;
};

// The fade ran on one player along the curve, muted at every step exactly
// when the program is, and ended on its target within one step of its length.
void expectAlong(const RecordedFade& fade, const Curve& curve, bool muted)
{
    SCOPED_TRACE(curve.name);
    EXPECT_EQ(fade.target, curve.to) << "the gain it heads for";
    EXPECT_EQ(fade.startVolume, curve.from) << "the gain it starts from";
    EXPECT_EQ(fade.startMuted, muted) << "the player's mute switch as it starts";
    for (const GainAt& point : curve.points) {
        const auto step = std::find_if(fade.steps.begin(), fade.steps.end(),
                                       [&](const FadeStep& s) { return std::abs(s.at - point.at) < 1e-9; });
        if (step == fade.steps.end()) {
            ADD_FAILURE() << "no step " << point.at << " s into the fade";
            continue;
        }
        EXPECT_NEAR(step->volume, point.gain, 1e-6) << point.at << " s into the fade";
    }
    ASSERT_FALSE(fade.steps.empty());
    const FadeStep& last = fade.steps.back();
    EXPECT_EQ(last.volume, curve.to) << "the gain it ends at";
    EXPECT_GE(last.at, curve.length - 1e-9);
    EXPECT_LE(last.at, curve.length + 1.0 / 60.0 + 1e-9);
    for (const FadeStep& step : fade.steps) {
        EXPECT_EQ(step.player, fade.player) << step.at << " s into the fade";
        if (step.muted != muted) {
            ADD_FAILURE() << "the player's mute switch reads " << step.muted << " " << step.at << " s into the fade";
            break;
        }
    }
}

class SoundTest;

// One road to sound: what comes before it, then the request, resume or
// retry whose fade-in is judged.
struct Road {
    const char* name;
    std::function<void(SoundTest&)> before;
    std::function<void(SoundTest&)> take;
    // A song still sounds when the road is taken: it fades out first.
    bool fadesOutFirst = false;
    // The first start of the run waits for a silent output to warm up.
    bool behindWarmUp = false;
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

QCoro::Task<ResolvedMedia> resolvedAt(QUrl url) { co_return ResolvedMedia{std::move(url), std::nullopt}; }

class SoundTest : public ::testing::TestWithParam<std::tuple<Road, bool>> {
public:
    EngineFixture fixture;
    std::vector<Song> songs{toneSong(QStringLiteral("a"), 20), toneSong(QStringLiteral("b"), 20)};
    std::vector<QUrl> urls;
    std::unique_ptr<PlaybackPreloader> preloader;
    // The player the road must leave playing, when it names one.
    const MediaPlayer* expectedPlayer = nullptr;
    std::vector<RecordedFade> fades;

    const Road& road() const { return std::get<0>(GetParam()); }
    // The program was started with --muted.
    bool programMuted() const { return std::get<1>(GetParam()); }
    Playback& engine() { return *fixture.engine; }

    void SetUp() override
    {
        for (const char* path : {"/a.mp3", "/b.mp3"}) {
            urls.push_back(fixture.serveTone(QString::fromLatin1(path), 20));
            ASSERT_TRUE(urls.back().isValid());
        }
        preloader = std::make_unique<PlaybackPreloader>(
            [this](const Song& song, const std::stop_token&) {
                const auto index = std::find(songs.begin(), songs.end(), song) - songs.begin();
                return resolvedAt(urls.at(std::size_t(index)));
            },
            nullOutputPlayers(), fixture.clock, fixture.scheduler);
        if (road().behindWarmUp) {
            // The application's warm-up: silence through a player of its own.
            auto warmup = std::make_unique<FirstPlaybackWarmup>(
                std::make_shared<StartupSilenceOutput>(nullAudioOutput()), fixture.scheduler);
            fixture.engine = std::make_unique<Playback>(fixture.store, fixture.players, std::move(warmup),
                                                        fixture.clock, fixture.scheduler, fixture.options);
            fixture.engine->setCallbacks(fixture.callbacks());
        } else {
            fixture.engine = fixture.makeEngine();
        }
        // What the application does with --muted once the engine is made.
        if (programMuted()) {
            engine().setMuted(true);
        }
    }

    void TearDown() override
    {
        if (fixture.engine) {
            engine().onFadeStartForTest = nullptr;
            engine().onFadeStepForTest = nullptr;
        }
    }

    void play(std::int64_t index, std::unique_ptr<PreparedAudio> prepared = nullptr)
    {
        fixture.play(engine(), songs, index, urls[std::size_t(index)], std::move(prepared));
    }

    // Plays songs[index] until it was heard and has risen to -6 dB.
    void playHeard(std::int64_t index, std::unique_ptr<PreparedAudio> prepared = nullptr)
    {
        const int fadeIns = engine().fadeInStartsForTest();
        play(index, std::move(prepared));
        ASSERT_TRUE(fixture.runUntil([&] {
            return engine().fadeInStartsForTest() > fadeIns && !engine().isFadingForTest() &&
                   engine().player().volume() == minusSixDecibels;
        })) << "song " << index << " was never heard at -6 dB";
    }

    // The look-ahead's audio of songs[index], prepared and prerolled, taken
    // from the preloader with the media it resolved.
    std::unique_ptr<PreparedAudio> lookAhead(std::int64_t index)
    {
        const Song& song = songs[std::size_t(index)];
        preloader->prepare(song, soundProvider);
        const bool prerolled = fixture.runUntil([&] {
            const PreparedAudio* prepared = preloader->preparedAudioForTest();
            return prepared && prepared->didPreroll() && !prepared->isPreparing();
        });
        EXPECT_TRUE(prerolled) << "the look-ahead never prerolled";
        auto prepared = preloader->take(song, soundProvider, ResolvedMedia{urls[std::size_t(index)], std::nullopt});
        EXPECT_TRUE(prepared) << "the preloader kept its audio";
        expectedPlayer = prepared ? prepared->playerForTest() : nullptr;
        return prepared;
    }

    // Every fade the engine runs from now on.
    void recordFades()
    {
        engine().onFadeStartForTest = [this](float target) {
            const MediaPlayer& player = engine().player();
            fades.push_back({fixture.clock.uptime(), target, player.volume(), player.isMuted(), &player, {}});
        };
        engine().onFadeStepForTest = [this](double) {
            const MediaPlayer& player = engine().player();
            RecordedFade& fade = fades.back();
            fade.steps.push_back({fixture.clock.uptime() - fade.startedAt, player.volume(), player.isMuted(), &player});
        };
    }

    bool fadedIn() const
    {
        return !fades.empty() && fades.back().target == minusSixDecibels && !fades.back().steps.empty() &&
               fades.back().steps.back().volume == minusSixDecibels;
    }
};

// Plays the first song through the pause, then takes the road.
void heardThenPaused(SoundTest& test)
{
    test.playHeard(0);
    test.engine().pauseTransport();
}

// The old song is 0.05 s into its fade-out before the new one.
void midFadeOut(SoundTest& test)
{
    test.playHeard(0);
    test.play(1);
    test.fixture.scheduler.advance(0.05);
    ASSERT_TRUE(test.engine().hasPendingItem());
}

const Road roads[] = {
    {"APlayedSong", nullptr, [](SoundTest& test) { test.play(0); }},
    {"TheFirstSongOfTheRunBehindTheWarmUp", nullptr,
     [](SoundTest& test) {
         test.play(0);
         EXPECT_EQ(test.engine().warmup().phase(), FirstPlaybackWarmup::Phase::waiting);
     },
     false, true},
    {"ANewSongWhileOnePlays", [](SoundTest& test) { test.playHeard(0); }, [](SoundTest& test) { test.play(1); },
     true},
    {"TheLookAheadAsTheFirstSong", nullptr, [](SoundTest& test) { test.play(0, test.lookAhead(0)); }},
    {"TheLookAheadWhileASongPlays", [](SoundTest& test) { test.playHeard(0); },
     [](SoundTest& test) { test.play(1, test.lookAhead(1)); }, true},
    {"TheLookAheadAfterAPause", heardThenPaused, [](SoundTest& test) { test.play(1, test.lookAhead(1)); }},
    {"TheLookAheadAfterATakeOver", [](SoundTest& test) { test.playHeard(0, test.lookAhead(0)); },
     [](SoundTest& test) { test.play(1, test.lookAhead(1)); }, true},
    {"AResumeAfterAPause", heardThenPaused, [](SoundTest& test) { test.engine().resume(); }},
    {"AResumeAfterAPauseDuringTheFadeOut",
     [](SoundTest& test) {
         midFadeOut(test);
         test.engine().pauseTransport();
     },
     [](SoundTest& test) { test.engine().resume(); }},
    {"AResumeDuringTheFadeOut", midFadeOut, [](SoundTest& test) { test.engine().resume(); }},
    {"AResumeAfterTheEnd",
     [](SoundTest& test) {
         test.playHeard(0);
         ASSERT_TRUE(test.engine().seek(0.98, test.songs[0].id()));
         ASSERT_TRUE(test.fixture.runUntil([&] { return test.engine().isEnded(); }));
     },
     [](SoundTest& test) { test.engine().resume(); }},
    {"ARetryAfterAFailure",
     [](SoundTest& test) {
         test.fixture.play(test.engine(), test.songs, 0, test.fixture.server.url(QStringLiteral("/missing.mp3")));
         ASSERT_TRUE(test.fixture.runUntil([&] { return test.engine().failure().has_value(); }));
     },
     [](SoundTest& test) { test.play(0); }},
    {"TheRestoredSongFromItsStoredPlace",
     [](SoundTest& test) {
         LibraryStorage::writeQueue(PlaybackSnapshot(test.songs, 0, bookmarkOf(test.songs[0]), PlaybackPosition{5, 20}),
                                    soundProvider, test.fixture.store);
         test.engine().restore(soundProvider);
     },
     [](SoundTest& test) {
         test.play(0);
         EXPECT_TRUE(test.engine().needsResumeSeek());
     }},
};

} // namespace

TEST_P(SoundTest, ThePlayerThatPlaysRisesAlongTheFadeInToMinusSixDecibelsMutedOnlyWithTheProgram)
{
    if (road().before) {
        road().before(*this);
        ASSERT_FALSE(HasFatalFailure());
    }
    recordFades();
    road().take(*this);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(fixture.runUntil(
        [&] { return fadedIn() || engine().failure() || fades.size() > (road().fadesOutFirst ? 2u : 1u); }))
        << "no fade-in reached -6 dB";
    ASSERT_FALSE(engine().failure().has_value()) << engine().failure().value_or(QString()).toStdString();
    // Nothing changes afterwards: no other fade, the gain stays.
    fixture.run(300ms);

    ASSERT_EQ(fades.size(), road().fadesOutFirst ? 2u : 1u) << "the fades the road ran";
    if (road().fadesOutFirst) {
        expectAlong(fades.front(), fadeOut, programMuted());
    }
    const RecordedFade& rise = fades.back();
    expectAlong(rise, fadeIn, programMuted());
    const MediaPlayer& player = engine().player();
    EXPECT_EQ(rise.player, &player) << "the fade-in ran on another player than the one that plays";
    if (expectedPlayer) {
        EXPECT_EQ(&player, expectedPlayer) << "the look-ahead's player was not taken over";
    }
    EXPECT_EQ(player.volume(), minusSixDecibels);
    EXPECT_EQ(player.isMuted(), programMuted());
    EXPECT_EQ(player.timeControlStatus(), MediaPlayer::TimeControlStatus::playing);
    EXPECT_TRUE(engine().isPlaying());
    EXPECT_FALSE(engine().isFadingForTest());
}

INSTANTIATE_TEST_SUITE_P(Roads, SoundTest, ::testing::Combine(::testing::ValuesIn(roads), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<SoundTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Muted" : "_Unmuted");
                         });
