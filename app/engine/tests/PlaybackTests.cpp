// The engine over real players on the null audio output and a loopback
// server: loading and installing, the take-over of a preloaded player, fades,
// seeks, the end of a song and its failures. The engine's own timers run on
// virtual time that the tests move along with real time.

#include "EngineFixture.h"

#include <app/texts/PlaybackTexts.h>
#include <core/playback/PlaybackTiming.h>
#include <io/streaming/ProgressiveAudioLoader.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestAudio.h>

#include <QPointer>

#include <algorithm>

#include <gtest/gtest.h>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace std::chrono_literals;

namespace {

// Held as a float, the type the tests read volumes into, because some of them look for the step
// whose volume equals the target with == and a double would not match it.
constexpr float baseGain = float(PlaybackOutputPolicy::baseGain);

// Each test gets its own server, clock, scheduler and engine, with two 20 s songs at urlA and
// urlB. The engine belongs to the fixture, so a test may replace or destroy it halfway, and
// engine() then refers to whichever one is in place.
struct PlaybackTest : ::testing::Test {
    EngineFixture fixture;
    std::vector<Song> songs{toneSong(QStringLiteral("a"), 20), toneSong(QStringLiteral("b"), 20)};
    QUrl urlA;
    QUrl urlB;

    // The addresses are checked before the engine is made. A fatal failure here makes googletest
    // skip the test body, so no test runs against a server without its songs.
    void SetUp() override
    {
        urlA = fixture.serveTone(QStringLiteral("/a.mp3"), 20);
        urlB = fixture.serveTone(QStringLiteral("/b.mp3"), 20);
        ASSERT_TRUE(urlA.isValid() && urlB.isValid());
        fixture.engine = fixture.makeEngine();
    }

    Playback& engine() { return *fixture.engine; }

    // Plays song a until it was heard and its fade-in has finished.
    void playAudibly(std::int64_t index, const QUrl& url)
    {
        // The count is taken before the request, so the helper also works when earlier songs have
        // already been reported: it waits for one more start, not for the first.
        const std::size_t before = fixture.events->started.size();
        fixture.play(engine(), songs, index, url);
        ASSERT_TRUE(fixture.runUntil([&] { return fixture.events->started.size() > before; }));
        // The fade-in lasts 0.3 s and moves on virtual time, so 0.35 s takes it past its last step
        // with a few steps to spare.
        fixture.scheduler.advance(0.35);
        ASSERT_NEAR(engine().playerForTest().volume(), baseGain, 0.001);
    }
};

} // namespace

// Follows one song from request to pause and resume. The song counts as installed at once but
// stays silent and in transition until the player really moves; the report and the fade-in then
// come together, and a resume repeats the fade-in without the report.
TEST_F(PlaybackTest, ASongStartsSilentlyIsReportedOnceWhenHeardAndFadesInToTheBaseGain)
{
    fixture.play(engine(), songs, 0, urlA);
    EXPECT_TRUE(engine().isTransitionPending());
    EXPECT_EQ(engine().installedTrackID(), songs[0].id());
    EXPECT_EQ(engine().playerForTest().volume(), 0.0f);
    ASSERT_TRUE(fixture.runUntil([&] { return !fixture.events->started.empty(); }));
    EXPECT_TRUE(engine().isActuallyPlaying());
    EXPECT_TRUE(engine().warmup().isCompleted());
    EXPECT_EQ(fixture.events->started[0], bookmarkOf(songs[0]));
    EXPECT_EQ(engine().fadeInStartsForTest(), 1);
    // The wait above ends as soon as the start is reported, well before 0.3 s of virtual time have
    // passed, so the fade must still be under way here.
    EXPECT_TRUE(engine().isFadingForTest());

    fixture.scheduler.advance(0.31);
    EXPECT_NEAR(engine().playerForTest().volume(), 0.50118721f, 0.001);
    EXPECT_FALSE(engine().isFadingForTest());

    // Pause and resume the same item: faded in again, not reported again.
    engine().pauseTransport();
    EXPECT_FALSE(engine().isPlaying());
    EXPECT_FALSE(engine().isFlowSamplingForTest());
    // A pause leaves the gain where it was; the drop to silence belongs to the next resume.
    EXPECT_NEAR(engine().playerForTest().volume(), baseGain, 0.0001);
    engine().resume();
    // The second fade-in marks the moment the resumed song is heard again. The extra 300 ms after
    // it give a wrong second report the time to arrive before the count is read.
    ASSERT_TRUE(fixture.runUntil([&] { return engine().fadeInStartsForTest() == 2; }));
    fixture.run(300ms);
    EXPECT_EQ(fixture.events->started.size(), 1u);
}

// A paused song that plays again starts from silence and fades in to the
// base gain in steps, as a new song does, rather than at full level at once.
TEST_F(PlaybackTest, ASongResumedAfterAPauseFadesInFromSilence)
{
    playAudibly(0, urlA);
    engine().pauseTransport();
    // The gain is still up while paused, so the zero read right after resume() can only come from
    // the resume itself.
    ASSERT_NEAR(engine().playerForTest().volume(), baseGain, 0.0001);
    std::vector<float> startVolumes;
    std::vector<float> steps;
    // Both hooks write into vectors of this test body, while the engine lives on in the fixture.
    // They are therefore cleared below, before the vectors go out of scope.
    engine().onFadeStartForTest = [&](float) { startVolumes.push_back(engine().playerForTest().volume()); };
    engine().onFadeStepForTest = [&](double) { steps.push_back(engine().playerForTest().volume()); };
    engine().resume();
    // Read without moving any time: the gain has to be down before resume() returns, or the first
    // moments of sound would come at full level.
    EXPECT_EQ(engine().playerForTest().volume(), 0.0f);
    ASSERT_TRUE(fixture.runUntil([&] { return engine().fadeInStartsForTest() == 2; }));
    fixture.scheduler.advance(0.35);
    engine().onFadeStartForTest = nullptr;
    engine().onFadeStepForTest = nullptr;
    EXPECT_EQ(startVolumes, std::vector<float>{0.0f});
    const auto between =
        std::count_if(steps.begin(), steps.end(), [](float volume) { return volume > 0.0f && volume < baseGain; });
    // At a step every 1/60 s a 0.3 s fade has 18 steps, 17 of them strictly between silence and
    // the base gain. Five is a loose lower bound that still rules out a jump.
    EXPECT_GE(between, 5);
    EXPECT_NEAR(engine().playerForTest().volume(), baseGain, 0.001);
}

// Between the request and the end of the fade-out the engine holds two songs: track() already
// names the wanted one, while the installed song and the presented index still belong to the one
// that sounds. Code that reads either must know which of the two it means.
TEST_F(PlaybackTest, ANewSongFadesTheOldOneOutBeforeItIsInstalled)
{
    playAudibly(0, urlA);
    fixture.play(engine(), songs, 1, urlB);
    EXPECT_EQ(engine().fadeOutStartsForTest(), 1);
    EXPECT_TRUE(engine().hasPendingItem());
    EXPECT_EQ(engine().track()->id(), songs[1].id());
    EXPECT_EQ(engine().installedTrackID(), songs[0].id());
    EXPECT_EQ(engine().presentedIndex(), 0);

    // Part of the way into the 0.18 s fade-out. The last step by then is at 4/60 s, where p is
    // about 0.37 and the gain about 0.35, so the volume lies clearly between both ends.
    fixture.scheduler.advance(0.07);
    const float volume = engine().playerForTest().volume();
    EXPECT_GT(volume, 0.0f);
    EXPECT_LT(volume, baseGain);
    EXPECT_EQ(engine().installedTrackID(), songs[0].id());

    // Together with the 0.07 s above this makes 0.19 s. The fade-out reaches zero on its eleventh
    // step, at 11/60 = 0.183 s, and the new song is installed from there.
    fixture.scheduler.advance(0.12);
    EXPECT_FALSE(engine().hasPendingItem());
    EXPECT_EQ(engine().installedTrackID(), songs[1].id());
    EXPECT_EQ(engine().presentedIndex(), 1);
    ASSERT_TRUE(fixture.runUntil([&] { return fixture.events->started.size() == 2; }));
    EXPECT_EQ(fixture.events->started[1], bookmarkOf(songs[1]));
}

// Each fade as the test's own clock sees it: from its start to the step that
// reaches its target it takes its whole length, and the volume moves there
// in steps, not at once.
TEST_F(PlaybackTest, TheFadeInRisesOverAThirdOfASecondAndTheFadeOutFallsOverNearlyAFifth)
{
    struct Step {
        double at;
        float volume;
    };
    struct Fade {
        double startedAt = 0;
        float target = 0;
        std::vector<Step> steps;
    };
    std::vector<Fade> fades;
    // A start opens a new entry and the steps that follow go to the last one, so the order of
    // fades is the order in the vector: the first song's fade-in, then its fade-out.
    engine().onFadeStartForTest = [&](float target) { fades.push_back(Fade{fixture.clock.uptime(), target, {}}); };
    engine().onFadeStepForTest = [&](double) {
        ASSERT_FALSE(fades.empty());
        fades.back().steps.push_back(Step{fixture.clock.uptime(), engine().playerForTest().volume()});
    };
    playAudibly(0, urlA);
    fixture.play(engine(), songs, 1, urlB);
    // Long enough for the whole fade-out, and the second song may begin its own fade-in within it.
    // That is why the count below is a minimum of two and not an exact number.
    fixture.scheduler.advance(0.4);
    engine().onFadeStepForTest = nullptr;
    engine().onFadeStartForTest = nullptr;
    ASSERT_GE(fades.size(), 2u);

    const struct {
        const char* name;
        // Refers into the fades vector, so no fade may be added while the cases are in use:
        // growing the vector could move its elements. The hooks that add to it are cleared before
        // this point.
        const Fade& fade;
        float target;
        double length;
    } cases[] = {
        {"the first song's fade-in", fades[0], baseGain, 0.3},
        {"its fade-out before the second song", fades[1], 0.0f, 0.18},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.fade.target, test.target);
        // Finds the first step that holds the target exactly. A fade that only came close to its
        // target would not be found and would fail the check below.
        const auto reached = std::find_if(test.fade.steps.begin(), test.fade.steps.end(),
                                          [&](const Step& step) { return step.volume == test.target; });
        ASSERT_NE(reached, test.fade.steps.end());
        EXPECT_GE(reached->at - test.fade.startedAt, test.length - 1e-9);
        // The length is rarely a whole number of steps, so the target may be reached up to one
        // step late. For the fade-out that is 11/60 = 0.183 s instead of 0.18 s; 0.02 s allows for
        // one step of 0.0167 s.
        EXPECT_LE(reached->at - test.fade.startedAt, test.length + 0.02);
        const auto between = std::count_if(test.fade.steps.begin(), reached, [](const Step& step) {
            return step.volume > 0.0f && step.volume < baseGain;
        });
        EXPECT_GE(between, 5);
    }
}

// A pause does not wait for the fade-out: it ends the fade, installs the pending song at once and
// leaves it paused. The gain must be put back to the base gain, since the fade had already lowered
// it.
TEST_F(PlaybackTest, PausingDuringTheFadeOutInstallsTheNewSongPausedAtTheBaseGain)
{
    playAudibly(0, urlA);
    fixture.play(engine(), songs, 1, urlB);
    fixture.scheduler.advance(0.05);
    engine().pauseTransport();
    EXPECT_FALSE(engine().hasPendingItem());
    EXPECT_EQ(engine().installedTrackID(), songs[1].id());
    EXPECT_FLOAT_EQ(engine().playerForTest().volume(), baseGain);
    EXPECT_FALSE(engine().isFadingForTest());
    // Time passes to show that the installed song stays still: its rate remains zero and the one
    // report is still that of the first song.
    fixture.run(300ms);
    EXPECT_EQ(engine().playerForTest().rate(), 0.0);
    EXPECT_EQ(fixture.events->started.size(), 1u);

    engine().resume();
    ASSERT_TRUE(fixture.runUntil([&] { return fixture.events->started.size() == 2; }));
    // One fade-in for the first song and one for the second, which got its own only when it was
    // resumed.
    EXPECT_EQ(engine().fadeInStartsForTest(), 2);
}

TEST_F(PlaybackTest, APreparedSongIsTakenOverWithoutANewRequestAndKeepsTheMuteSwitch)
{
    playAudibly(0, urlA);
    // Set on the player itself and not through the engine, so the prepared player can be muted
    // later only if the engine carries the switch over at the take-over.
    engine().playerForTest().setMuted(true);
    auto owned = std::make_unique<PreparedAudio>(ResolvedMedia{urlB, std::nullopt}, 15, nullOutputPlayers()(),
                                                 fixture.scheduler);
    ASSERT_TRUE(fixture.runUntil([&] { return owned->didPreroll() && !owned->isPreparing(); }));
    MediaPlayer* preloaded = owned->playerForTest();
    // Counted after the preroll has finished, so the requests of the preparation are included and
    // any later increase would come from the take-over.
    const int requests = fixture.server.requestCount();
    // The player it replaces goes only once the new song was heard: taking
    // it down holds the main thread while mpv shuts it down.
    QPointer<MediaPlayer> replaced(&engine().playerForTest());
    // Starts as true, the failing value, so the check below cannot pass unless the callback ran
    // and found the old player still there.
    bool replacedWhenHeard = true;
    PlaybackCallbacks callbacks = fixture.callbacks();
    // Wraps the fixture's own callback: the capture copies it before the assignment replaces it,
    // and calling that copy keeps events->started filled, which the waits below depend on.
    callbacks.onStarted = [&, record = callbacks.onStarted](const SongBookmark& bookmark,
                                                            const std::optional<QUuid>& entry) {
        replacedWhenHeard = replaced.isNull();
        record(bookmark, entry);
    };
    engine().setCallbacks(callbacks);

    fixture.play(engine(), songs, 1, urlB, std::move(owned));
    // Just past the 0.18 s fade-out, so the prepared player has taken the place of the old one by
    // now, though its song need not have been heard yet.
    fixture.scheduler.advance(0.2);
    EXPECT_EQ(&engine().playerForTest(), preloaded);
    EXPECT_TRUE(engine().playerForTest().isMuted());
    ASSERT_TRUE(fixture.runUntil([&] { return fixture.events->started.size() == 2; }));
    EXPECT_EQ(fixture.server.requestCount(), requests);
    EXPECT_FALSE(replacedWhenHeard) << "the replaced player was destroyed before the new song was heard";
    EXPECT_TRUE(fixture.runUntil([&] { return replaced.isNull(); })) << "the replaced player stays";
}

// Another song asked for while the current one fades out toward a prepared
// one: the prepared song stops loading at once, and its player, taken out
// of use, goes only once the new song was heard, as a replaced one does.
TEST_F(PlaybackTest, ASongAskedForDuringTheFadeToAPreparedOneDropsItAndItsPlayerGoesOnceTheNewOneIsHeard)
{
    playAudibly(0, urlA);
    auto owned = std::make_unique<PreparedAudio>(ResolvedMedia{urlB, std::nullopt}, 15, nullOutputPlayers()(),
                                                 fixture.scheduler);
    ASSERT_TRUE(fixture.runUntil([&] { return owned->didPreroll() && !owned->isPreparing(); }));
    QPointer<MediaPlayer> dropped(owned->playerForTest());
    // Sharing ownership of the item keeps it alive after the engine lets go of it, so its asset
    // can still be asked whether loading was cancelled.
    const std::shared_ptr<MediaItem> droppedItem = dropped->currentItem();
    ASSERT_TRUE(droppedItem);
    bool droppedWhenHeard = true;
    PlaybackCallbacks callbacks = fixture.callbacks();
    callbacks.onStarted = [&, record = callbacks.onStarted](const SongBookmark& bookmark,
                                                            const std::optional<QUuid>& entry) {
        droppedWhenHeard = dropped.isNull();
        record(bookmark, entry);
    };
    engine().setCallbacks(callbacks);

    fixture.play(engine(), songs, 1, urlB, std::move(owned));
    fixture.scheduler.advance(0.05);
    // At 0.05 s of 0.18 s the prepared song is still waiting for the fade-out to finish. Without
    // this the next request would replace an installed song and not drop a pending one.
    ASSERT_TRUE(engine().hasPendingItem());
    fixture.play(engine(), songs, 0, urlA);
    EXPECT_TRUE(droppedItem->asset()->isLoadingCancelled()) << "the prepared song goes on loading";
    EXPECT_NE(&engine().playerForTest(), dropped.data());

    ASSERT_TRUE(fixture.runUntil([&] { return fixture.events->started.size() == 2; }));
    // The second report is song a again, asked for anew. Song b was dropped before it sounded and
    // must leave no report.
    EXPECT_EQ(fixture.events->started[1], bookmarkOf(songs[0]));
    EXPECT_EQ(engine().installedTrackID(), songs[0].id());
    EXPECT_FALSE(droppedWhenHeard) << "the dropped player was destroyed before the new song was heard";
    EXPECT_TRUE(fixture.runUntil([&] { return dropped.isNull(); })) << "the dropped player stays";
}

// A seek needs an installed song, the matching track id and a finite fraction. A refused seek
// returns false and must leave the engine untouched, while an accepted one sets isSeeking() until
// the latest request has completed.
TEST_F(PlaybackTest, SeeksAreGuardedAndOnlyTheLatestCompletionCounts)
{
    // Refused before anything is installed.
    EXPECT_FALSE(engine().seek(0.5, songs[0].id()));
    playAudibly(0, urlA);
    const QString id = songs[0].id();
    struct Refusal {
        const char* name;
        double fraction;
        QString track;
    };
    for (const auto& refusal : {Refusal{"another track", 0.5, songs[1].id()},
                                Refusal{"not a number", notANumber, id}}) {
        SCOPED_TRACE(refusal.name);
        EXPECT_FALSE(engine().seek(refusal.fraction, refusal.track));
        EXPECT_FALSE(engine().isSeeking());
    }

    const int metadata = fixture.events->metadata;
    ASSERT_TRUE(engine().seek(0.25, id));
    // Replaces the seek to 0.25 while that one is still open. In a 20 s song the targets are 5 s
    // and 10 s, so the position read below tells which of the two won.
    ASSERT_TRUE(engine().seek(0.5, id));
    EXPECT_TRUE(engine().isSeeking());
    ASSERT_TRUE(fixture.runUntil([&] { return !engine().isSeeking(); }));
    EXPECT_NEAR(engine().playerForTest().currentTime(), 0.5 * engine().timeline().duration().value_or(0), 0.15);
    EXPECT_GT(fixture.events->metadata, metadata);
    // The song plays on from there, no longer waiting on a transition.
    EXPECT_TRUE(fixture.runUntil([&] { return engine().isActuallyPlaying(); }));
    EXPECT_FALSE(engine().isTransitionPending());

    // Beyond the end: the duration's end; the end then clears with a seek.
    ASSERT_TRUE(engine().seek(2.0, id));
    ASSERT_TRUE(fixture.runUntil([&] { return fixture.events->ended == 1; }));
    EXPECT_TRUE(engine().isEnded());
    ASSERT_TRUE(engine().seek(0.1, id));
    ASSERT_TRUE(fixture.runUntil([&] { return !engine().isSeeking(); }));
    EXPECT_FALSE(engine().isEnded());

    // Refused while loading.
    fixture.play(engine(), songs, 1, urlB);
    EXPECT_FALSE(engine().seek(0.5, songs[1].id()));
}

TEST_F(PlaybackTest, ResumingAfterTheNaturalEndStartsAgainFromTheBeginning)
{
    // With nothing installed a resume does nothing at all, not even a change notice.
    engine().resume();
    EXPECT_EQ(fixture.events->changed, 0);
    playAudibly(0, urlA);
    // 0.98 of 20 s is 19.6 s, which leaves about 0.4 s to play until the natural end.
    ASSERT_TRUE(engine().seek(0.98, songs[0].id()));
    ASSERT_TRUE(fixture.runUntil([&] { return fixture.events->ended == 1; }));
    EXPECT_TRUE(engine().isEnded());
    EXPECT_FALSE(engine().isFlowSamplingForTest());
    engine().resume();
    ASSERT_TRUE(fixture.runUntil([&] { return engine().isActuallyPlaying(); }));
    // Without the return to the beginning the time would still be near 20 s.
    EXPECT_LT(engine().playerForTest().currentTime(), 5.0);
    EXPECT_FALSE(engine().isEnded());
}

TEST_F(PlaybackTest, AServerCutMidSongIsAFailureNeverANaturalEnd)
{
    const QUrl cut = fixture.serveTone(QStringLiteral("/cut.mp3"), 60, {.cutAt = 60000});
    fixture.play(engine(), songs, 0, cut);
    ASSERT_TRUE(fixture.runUntil([&] { return engine().failure().has_value(); }, 30s));
    // An end that came late, after the failure, would still be counted here.
    fixture.run(300ms);
    EXPECT_EQ(fixture.events->ended, 0);
    EXPECT_EQ(engine().failure(), URLError(URLError::Code::networkConnectionLost).description());
    EXPECT_FALSE(engine().isPlaying());
    // The failed item stays installed; seeks are refused until the next load.
    EXPECT_EQ(engine().installedTrackID(), songs[0].id());
    EXPECT_FALSE(engine().canResumeInstalled(songs[0].id()));
    EXPECT_FALSE(engine().seek(0.1, songs[0].id()));
    EXPECT_FLOAT_EQ(engine().playerForTest().volume(), baseGain);

    // The new request clears the failure at once, before anything of the new song has loaded.
    fixture.play(engine(), songs, 1, urlB);
    EXPECT_FALSE(engine().failure().has_value());
}

TEST_F(PlaybackTest, AnAddressPlayedAsItIsEndsWhereItsDataEndsAndFailsWhereItWasCutOff)
{
    // Addresses that do not end in .mp3 go to the player as they are: what
    // the player read of them tells a cut from the end, not the duration,
    // which for a variable-bit-rate MP3 without a frame count is only an
    // estimate, far too long.
    const QByteArray tone = readFileBytes(toneMp3(60, 128));
    const QByteArray shortTone = readFileBytes(toneMp3(20, 128));
    const QByteArray vbr = readFileBytes(vbrMp3WithoutFrameCount());
    ASSERT_FALSE(tone.isEmpty() || shortTone.isEmpty() || vbr.isEmpty());
    struct Case {
        const char* name;
        QString path;
        QByteArray body;
        responses::RangedOptions options;
        // Saves playing the whole song in real time. It is off for the variable-bit-rate case,
        // where a fraction of the overestimated duration could point beyond the real data.
        bool seekNearTheEnd;
        bool cut;
    };
    const Case cases[] = {
        {"cut after a few seconds", QStringLiteral("/plain-cut"), tone, {.cutAt = 60000}, false, true},
        {"played to its end", QStringLiteral("/plain-whole"), shortTone, {}, true, false},
        {"a variable-bit-rate MP3 played to its end", QStringLiteral("/plain-vbr"), vbr, {}, false, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A new engine and empty counts for each case, so a failure or an end from the previous
        // one cannot satisfy the waits below.
        fixture.engine = fixture.makeEngine();
        *fixture.events = {};
        // What was read of the address is asked of mpv's core without
        // waiting for it, like the time and the duration.
        MpvLifecycleLog log;
        fixture.server.route(test.path.toUtf8(), responses::rangedBytes(test.body, test.options));
        const QUrl url = fixture.server.url(test.path);
        // Makes sure that this address bypasses the progressive loader; otherwise the case would
        // pass or fail on a different path from the one it is about.
        ASSERT_FALSE(ProgressiveAudioAsset::streamedAddress(url).has_value());
        fixture.play(engine(), songs, 0, url);
        ASSERT_TRUE(fixture.runUntil([&] { return !fixture.events->started.empty(); }));
        if (test.seekNearTheEnd) {
            ASSERT_TRUE(engine().seek(0.95, songs[0].id()));
        }
        ASSERT_TRUE(fixture.runUntil([&] { return engine().failure() || fixture.events->ended > 0; }, 30s));
        fixture.run(200ms);
        if (test.cut) {
            EXPECT_EQ(engine().failure(), texts::playback::connectionInterrupted());
            EXPECT_EQ(fixture.events->ended, 0);
            // The full song lasts 60 s, so a time below 10 s shows that playback stopped near the
            // cut.
            EXPECT_LT(engine().playerForTest().currentTime(), 10.0);
        } else {
            EXPECT_FALSE(engine().failure().has_value());
            EXPECT_EQ(fixture.events->ended, 1);
            EXPECT_TRUE(engine().isEnded());
        }
        EXPECT_EQ(log.onHomeThread(), 0) << "the main thread waited for mpv's core";
    }
}

TEST_F(PlaybackTest, AStalledServerFailsWithTheTimeOutTextAfterTheFlowTimeOut)
{
    HeldExchanges held;
    fixture.server.route("/stalled.mp3", held.handler());
    fixture.play(engine(), songs, 0, fixture.server.url(QStringLiteral("/stalled.mp3")));
    // The request has to be at the server and held there before virtual time moves, so that the
    // time-out is that of a connection without data.
    ASSERT_TRUE(held.take());
    fixture.run(200ms);
    EXPECT_TRUE(engine().isFlowSamplingForTest());
    fixture.scheduler.advance(19.5);
    EXPECT_FALSE(engine().failure().has_value());
    // The two advances add up to 20.1 s: no failure after the first 19.5 s, a failure after 0.6 s
    // more, which brackets the limit from both sides.
    fixture.scheduler.advance(0.6);
    EXPECT_EQ(engine().failure(), texts::playback::connectionTimedOut());
    EXPECT_FALSE(engine().isFlowSamplingForTest());
    auto item = engine().playerForTest().currentItem();
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->asset()->isLoadingCancelled());
    // Unfinished warm-up goes back to idle on a failure.
    EXPECT_EQ(engine().warmup().phase(), FirstPlaybackWarmup::Phase::idle);
}

// The song never sounds, so no start is reported, yet it stays installed with its failure. The
// text comes from the item, so the test asks only that there is one.
TEST_F(PlaybackTest, AMissingAddressFailsWithTheItemsOwnDescription)
{
    fixture.play(engine(), songs, 0, fixture.server.url(QStringLiteral("/missing.mp3")));
    ASSERT_TRUE(fixture.runUntil([&] { return engine().failure().has_value(); }));
    EXPECT_FALSE(engine().failure().value_or(QString()).isEmpty());
    EXPECT_EQ(engine().installedTrackID(), songs[0].id());
    EXPECT_TRUE(fixture.events->started.empty());
}

TEST_F(PlaybackTest, DestroyingTheEngineMidLoadMidFadeOrMidSeekDeliversNoLaterCallback)
{
    struct Moment {
        const char* name;
        std::function<void(PlaybackTest&)> reach;
    };
    const Moment moments[] = {
        {"mid-load", [](PlaybackTest& test) { test.fixture.play(test.engine(), test.songs, 0, test.urlA); }},
        {"mid-fade",
         [](PlaybackTest& test) {
             test.playAudibly(0, test.urlA);
             test.fixture.play(test.engine(), test.songs, 1, test.urlB);
             test.fixture.scheduler.advance(0.05);
         }},
        {"mid-seek",
         [](PlaybackTest& test) {
             test.playAudibly(0, test.urlA);
             ASSERT_TRUE(test.engine().seek(0.5, test.songs[0].id()));
         }},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.name);
        fixture.engine = fixture.makeEngine();
        moment.reach(*this);
        fixture.engine.reset();
        // Taken after the engine is gone, so callbacks up to and during its destruction do not
        // count; from here on the total must stand still.
        const int before = fixture.events->total();
        // Real time lets players and network finish what was under way. The 30 s of virtual time
        // that follow go past the fades and the flow time-out, so a timer that outlived the engine
        // would fire.
        fixture.run(500ms);
        fixture.scheduler.advance(30);
        EXPECT_EQ(fixture.events->total(), before);
    }
}

TEST_F(PlaybackTest, PreparingTheOutputEarlyStartsTheWarmUpOnlyWhenNothingIsWantedOrInstalled)
{
    // A warm-up whose silent output never reports: its gate opens on the
    // 0.6 s deadline.
    int outputStarts = 0;
    // The start function ignores the callback it is given and merely counts, so nothing but the
    // deadline can end the waiting phase.
    auto warmup = std::make_unique<FirstPlaybackWarmup>([&](const std::function<void(bool)>&) { ++outputStarts; }, [] {},
                                                        fixture.scheduler);
    fixture.engine = std::make_unique<Playback>(fixture.store, nullOutputPlayers(), std::move(warmup), fixture.clock,
                                                fixture.scheduler, fixture.options);
    fixture.engine->setCallbacks(fixture.callbacks());

    engine().prepareOutputForCommittedSelection();
    EXPECT_EQ(engine().warmup().phase(), FirstPlaybackWarmup::Phase::waiting);
    EXPECT_EQ(outputStarts, 1);
    // A second call while the warm-up is waiting must not start the output again.
    engine().prepareOutputForCommittedSelection();
    EXPECT_EQ(outputStarts, 1);
    fixture.scheduler.advance(FirstPlaybackWarmup::maximumWait);
    EXPECT_EQ(engine().warmup().phase(), FirstPlaybackWarmup::Phase::ready);

    // A failed song stays installed and sends the warm-up back to idle; with
    // an item in the player nothing is started early.
    fixture.play(engine(), songs, 0, fixture.server.url(QStringLiteral("/missing.mp3")));
    ASSERT_TRUE(fixture.runUntil([&] { return engine().failure().has_value(); }));
    EXPECT_EQ(engine().warmup().phase(), FirstPlaybackWarmup::Phase::idle);
    ASSERT_TRUE(engine().playerForTest().currentItem());
    // Playback is no longer wanted after the failure, so the installed item alone is what holds
    // the early start back in the next call.
    EXPECT_FALSE(engine().wantsPlayback());
    engine().prepareOutputForCommittedSelection();
    EXPECT_EQ(engine().warmup().phase(), FirstPlaybackWarmup::Phase::idle);
    EXPECT_EQ(outputStarts, 1);
}

TEST_F(PlaybackTest, TheStartIsNotReportedWhenTheInstalledPlaceNamesAnotherSong)
{
    playAudibly(0, urlA);
    ASSERT_EQ(fixture.events->started.size(), 1u);
    // Pause and resume: the fade-in starts right after the start was (or
    // was not) reported.
    const auto heardAgain = [&] {
        const int fadeIns = engine().fadeInStartsForTest();
        engine().pauseTransport();
        engine().resume();
        return fixture.runUntil([&] { return engine().fadeInStartsForTest() > fadeIns; });
    };
    struct Case {
        const char* name;
        std::vector<Song> queue;
        SongBookmark context;
    };
    // The player holds song a in both cases. First the queue's index 0 agrees with it and the
    // context names b; then the context agrees and index 0 names b. One mismatch is enough to
    // withhold the report.
    const Case withheld[] = {
        {"the context names another song", songs, bookmarkOf(songs[1])},
        {"the queue's index names another song", {songs[1], songs[0]}, bookmarkOf(songs[0])},
    };
    for (const auto& test : withheld) {
        SCOPED_TRACE(test.name);
        // A new history entry makes the song reportable again, as the last case shows, so here the
        // report can be missing only because of the mismatch and not because the song was already
        // reported.
        engine().adoptResumedQueue(test.queue, 0, test.context, QUuid::createUuid());
        ASSERT_TRUE(heardAgain());
        fixture.run(200ms);
        EXPECT_EQ(fixture.events->started.size(), 1u);
    }

    // The same song in its own place with a new history entry is reported.
    engine().adoptResumedQueue(songs, 0, bookmarkOf(songs[0]), QUuid::createUuid());
    ASSERT_TRUE(heardAgain());
    ASSERT_TRUE(fixture.runUntil([&] { return fixture.events->started.size() == 2; }));
    EXPECT_EQ(fixture.events->started[1], bookmarkOf(songs[0]));
}

TEST_F(PlaybackTest, TheStartIsReportedOncePerSongAsSoonAsThePlayerSeesTimeMove)
{
    // Virtual time stands still and the players' regular ticks are an hour
    // apart: only the player's word that time started moving can make a song
    // heard.
    fixture.engine.reset();
    fixture.players = nullOutputPlayersWithoutRegularTicks();
    fixture.engine = fixture.makeEngine();
    struct AtStart {
        double time = 0;
        bool advancing = false;
        int fadeIns = 0;
        int queueWrites = 0;
    };
    std::vector<AtStart> starts;
    PlaybackCallbacks callbacks = fixture.callbacks();
    callbacks.onStarted = [&, record = callbacks.onStarted](const SongBookmark& bookmark,
                                                            const std::optional<QUuid>& entry) {
        // Captured inside the callback, since the order is what matters: the place is written,
        // then the start is reported, then the fade-in begins. Read after the wait, the counts
        // would no longer show it.
        starts.push_back({engine().playerForTest().currentTime(), engine().isActuallyPlaying(),
                          engine().fadeInStartsForTest(), engine().checkpointWritesForTest()});
        record(bookmark, entry);
    };
    engine().setCallbacks(callbacks);

    for (std::size_t song = 0; song < songs.size(); ++song) {
        SCOPED_TRACE(song);
        const int writesBefore = engine().checkpointWritesForTest();
        fixture.play(engine(), songs, std::int64_t(song), song == 0 ? urlA : urlB);
        // Waits in real time without moving the scheduler, so no timer of the engine can be what
        // makes the song heard.
        ASSERT_TRUE(waitUntil([&] { return starts.size() == song + 1; }, 15s));
        // Heard with time under way, the place written, the fade-in next.
        EXPECT_GT(starts[song].time, 0.0);
        EXPECT_TRUE(starts[song].advancing);
        EXPECT_GT(starts[song].queueWrites, writesBefore);
        // The song's own fade-in has not begun when it is reported: the count is 0 for the first
        // song and 1 for the second, and one higher right afterwards.
        EXPECT_EQ(starts[song].fadeIns, int(song));
        EXPECT_EQ(engine().fadeInStartsForTest(), int(song) + 1);
        drainEvents(300ms);
        EXPECT_EQ(fixture.events->started.size(), song + 1);
        EXPECT_EQ(fixture.events->started.back(), bookmarkOf(songs[song]));
        // A paused song is replaced without a fade-out. If it still played, the next song would
        // wait for a fade that cannot advance while virtual time stands still.
        engine().pauseTransport();
    }
}
