// Input smoothing, coasting, release velocity, flicks, landings, rolls and
// presses.

#include <core/wheel/WheelPhysics.h>

#include <core/wheel/tests/NonFinite.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace ferrotune;

namespace {

using ferrotune::testing::kInf;
using ferrotune::testing::kNaN;
// Turns distance into time for a flick: the durations expected below are rows travelled times K
// over the release speed in rows per second. 24 rows at 100 rows per second last 24 * K / 100,
// about 1.242 seconds.
constexpr double K = WheelFlick::durationFactor;

} // namespace

// A new velocity is 0.55 * delta / dt plus 0.45 * the old velocity, limited to 2400 points per
// second either way. dt is raised to at least 0.008 first, so events bunched together cannot
// produce a huge speed.
TEST(WheelInertia, BlendsSamplesClampsAndDecays)
{
    // The second row shows the blend: 10 points in 0.001 count as 10 / 0.008 = 1250, and 0.55 of
    // that is 687.5. The next 10 points in 0.1 give 0.55 * 100 + 0.45 * 687.5 = 55 + 309.375 =
    // 364.375. With an infinite dt the sample is 0, so only 0.45 * 55 = 24.75 remains.
    const struct {
        const char* name;
        std::vector<std::pair<double, double>> inputs; // (delta, dt)
        double velocity;
        bool moving;
    } cases[] = {
        {"short interval counts as 0.008", {{10, 0.001}}, 687.5, true},
        {"new sample 0.55, old velocity 0.45", {{10, 0.001}, {10, 0.1}}, 364.375, true},
        {"clamped forward", {{1000, 0.008}}, 2400, true},
        {"clamped backward", {{1000, 0.008}, {-1000, 0.01}}, -2400, true},
        {"just below the moving speed", {{21.6, 1}}, 11.88, false},
        {"just above the moving speed", {{21.9, 1}}, 12.045, true},
        {"exactly the moving speed", {{12 / 0.55, 1}}, 12, true},
        {"a hair below the moving speed", {{std::nextafter(12 / 0.55, 0.0), 1}}, 12, false},
        {"backward above the moving speed", {{-21.9, 1}}, -12.045, true},
        {"delta that is not a number is ignored", {{10, 0.1}, {kNaN, 0.1}}, 55, true},
        {"infinite delta is ignored", {{10, 0.1}, {kInf, 0.1}}, 55, true},
        {"dt that is not a number counts as 0.008", {{1, kNaN}}, 68.75, true},
        {"infinite dt adds no speed", {{10, 0.1}, {10, kInf}}, 24.75, true},
    };
    for (const auto& c : cases) {
        WheelInertia inertia;
        for (const auto& [delta, dt] : c.inputs) {
            inertia.input(delta, dt);
        }
        EXPECT_NEAR(inertia.velocity(), c.velocity, 1e-9) << c.name;
        // Motion starts at a magnitude of exactly 12. The velocity check allows 1e-9 and so cannot
        // tell 12 from its lower neighbour; this check can, because isMoving() compares the
        // unrounded value.
        EXPECT_EQ(inertia.isMoving(), c.moving) << c.name;
    }
}

// Velocity decays as exp(-7.5 * t), so a step of dt travels v * (1 - exp(-7.5 * dt)) / 7.5. From
// 550, a step of 0.2 travels about 56.97 points and leaves about 122.7 points per second. The
// exact integral makes the distance independent of how frames divide the time.
TEST(WheelInertia, StepIsTheExactIntegralOfTheDecay)
{
    WheelInertia whole;
    whole.input(100, 0.1); // 550 points per second
    // The copy has to be taken before the first step, so that both objects start from the same
    // 550.
    WheelInertia halves = whole;
    const double once = whole.step(0.2);
    // C++ does not fix which of the two calls runs first, but they are identical, so the sum is
    // the same either way.
    const double twice = halves.step(0.1) + halves.step(0.1);
    EXPECT_NEAR(once, (1 - std::exp(-1.5)) * 550 / 7.5, 1e-9);
    EXPECT_NEAR(once, twice, 1e-9);
    EXPECT_NEAR(whole.velocity(), 550 * std::exp(-1.5), 1e-9);
    EXPECT_NEAR(whole.velocity(), halves.velocity(), 1e-9);

    // A dt that is negative or not a number moves nothing; an endless one
    // runs the coast out.
    const WheelInertia before = whole;
    EXPECT_EQ(whole.step(-0.1), 0);
    EXPECT_EQ(whole.step(kNaN), 0);
    EXPECT_EQ(whole, before);
    // The distance left in a coast is finite: as dt grows the exponential vanishes and v / 7.5
    // remains, here about 122.7 / 7.5 = 16.4 points.
    EXPECT_NEAR(whole.step(kInf), before.velocity() / 7.5, 1e-9);
    EXPECT_EQ(whole.velocity(), 0);

    whole.input(100, 0.1);
    whole.stop();
    EXPECT_EQ(whole.velocity(), 0);
    EXPECT_FALSE(whole.isMoving());
}

// A smoothed step hands out the share 1 - exp(-dt / 0.028) of what is pending and keeps the rest
// for later steps. At 1/60 second that is about 44.86 of 100 points. An unsmoothed step hands out
// everything, whatever dt is.
TEST(WheelInputFilter, StepTable)
{
    // In each row returned plus kept equals pending: smoothing delays input but loses none of it.
    // A dt that gives no usable time returns 0 and keeps the input. The cut at 0.01 ends the
    // exponential tail, which would otherwise keep the filter moving over invisible amounts.
    const struct {
        const char* name;
        double pending;
        double dt;
        bool smoothed;
        double returned;
        double kept;
    } cases[] = {
        {"smoothed share", 100, 1.0 / 60, true, 44.8568742919996, 55.1431257080004},
        {"smoothed backward", -100, 1.0 / 60, true, -44.8568742919996, -55.1431257080004},
        {"smoothed with dt 0", 100, 0, true, 0, 100},
        {"smoothed with negative dt", 100, -1, true, 0, 100},
        {"smoothed with dt not a number", 100, kNaN, true, 0, 100},
        {"smoothed remainder below 0.01 is taken", 0.009, 1.0 / 60, true, 0.009, 0},
        {"smoothed endless dt takes everything", 100, kInf, true, 100, 0},
        {"unsmoothed takes everything", 55.14, 1.0 / 60, false, 55.14, 0},
        {"unsmoothed ignores dt", 7, kNaN, false, 7, 0},
    };
    for (const auto& c : cases) {
        WheelInputFilter filter;
        filter.append(c.pending);
        EXPECT_NEAR(filter.step(c.dt, c.smoothed), c.returned, 1e-9) << c.name;
        EXPECT_NEAR(filter.pending(), c.kept, 1e-9) << c.name;
        // The filter counts as moving exactly while something is pending, so a caller can go on
        // stepping until this turns false.
        EXPECT_EQ(filter.isMoving(), c.kept != 0) << c.name;
    }
}

// Pending input is a running sum, so one NaN, or an infinity of each sign, would spoil it for
// good. Only 3 and -1 are counted here, which leaves 2.
TEST(WheelInputFilter, AppendKeepsOnlyFiniteDeltas)
{
    WheelInputFilter filter;
    EXPECT_FALSE(filter.isMoving());
    filter.append(3);
    filter.append(kNaN);
    filter.append(kInf);
    filter.append(-kInf);
    filter.append(-1);
    EXPECT_EQ(filter.pending(), 2);
    filter.reset();
    EXPECT_EQ(filter.pending(), 0);
    EXPECT_FALSE(filter.isMoving());
}

// Travel against the current direction is held back and summed until it reaches the threshold;
// then the whole sum passes at once and the direction flips. Small jitter is swallowed, yet a real
// reversal loses no distance.
TEST(WheelDirectionFilter, ScenarioTable)
{
    // passed is what accept() returns for the delta, and direction is the state after the call: 1
    // forward, -1 backward, 0 before anything has passed.
    struct Step {
        double delta;
        bool momentum;
        double passed;
        int direction;
    };
    // In the first scenario -1 and -1 are held, then -1.5 brings the sum to -3.5, past 3, and -3.5
    // passes. In the second, the momentum delta of -5 is dropped without being summed, so three
    // more steps of -1 are needed; reaching exactly 3 is enough.
    const struct {
        const char* name;
        double threshold;
        std::vector<Step> steps;
    } cases[] = {
        {"small reversal adds up to the threshold",
         3,
         {{2, false, 2, 1}, {-1, false, 0, 1}, {-1, false, 0, 1}, {-1.5, false, -3.5, -1}, {-1, false, -1, -1}}},
        {"momentum against the direction is not counted",
         3,
         {{2, false, 2, 1}, {-5, true, 0, 1}, {-1, false, 0, 1}, {-1, false, 0, 1}, {-1, false, -3, -1}}},
        {"momentum along the direction passes", 3, {{-2, true, -2, -1}, {-4, true, -4, -1}}},
        {"going on forward forgets the opposing travel",
         3,
         {{2, false, 2, 1}, {-2, false, 0, 1}, {1, false, 1, 1}, {-2, false, 0, 1}, {-1, false, -3, -1}}},
        {"zero and non-finite deltas change nothing",
         3,
         {{1, false, 1, 1}, {0, false, 0, 1}, {kNaN, false, 0, 1}, {-kInf, false, 0, 1}, {-2, false, 0, 1}}},
        {"threshold not a number becomes 3", kNaN, {{1, false, 1, 1}, {-2.9, false, 0, 1}, {-0.1, false, -3, -1}}},
        {"infinite threshold becomes 3", kInf, {{1, false, 1, 1}, {-3, false, -3, -1}}},
        {"negative threshold becomes 0", -1, {{1, false, 1, 1}, {-0.1, false, -0.1, -1}}},
    };
    for (const auto& c : cases) {
        // One filter serves a whole scenario, because every step depends on the direction and the
        // opposing travel left by the steps before it.
        WheelDirectionFilter filter(c.threshold);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            EXPECT_NEAR(filter.accept(step.delta, step.momentum), step.passed, 1e-12) << c.name << " step " << i;
            EXPECT_EQ(filter.direction(), step.direction) << c.name << " step " << i;
        }
    }
}

// -2 stays below the threshold of 5 and is therefore held as opposing travel. Reset must clear
// both that sum and the direction, or the last -2 would be held again instead of passing.
TEST(WheelDirectionFilter, ResetKeepsTheThreshold)
{
    WheelDirectionFilter filter(5);
    filter.accept(1, false);
    filter.accept(-2, false);
    EXPECT_EQ(filter.opposingTravel(), -2);
    filter.reset();
    EXPECT_EQ(filter.direction(), 0);
    EXPECT_EQ(filter.opposingTravel(), 0);
    EXPECT_EQ(filter.reversalThreshold(), 5);
    EXPECT_EQ(filter.accept(-2, false), -2); // no direction yet: passes
}

// The estimate is a running average of delta / interval in which a sample weighs 1 - exp(-interval
// / 0.04). A first movement has no interval and is taken as 1/60 second, so a delta of 1 gives 60.
// velocity() reports 0 until two samples agree on a direction.
TEST(WheelReleaseVelocity, ScenarioTable)
{
    struct Event {
        double delta;
        double time;
    };
    // Two movements: 2 points in 0.01 are a sample of 200 with weight 0.2212, so 60 + 0.2212 * 140
    // = 90.97. Asked 0.05 later, the value has decayed by exp(-1) to 33.47; 0.1 later it is 0. A
    // query time before the last event gets the undecayed value. In the pause scenario the
    // interval of 0.19 counts as 0.05, and 1 / 0.05 = 20 replaces the old estimate.
    const struct {
        const char* name;
        std::vector<Event> events;
        double estimated;
        std::int64_t samples;
        std::vector<std::pair<double, double>> queries; // (time, velocity)
    } cases[] = {
        {"one movement is not enough", {{1, 0}}, 60, 1, {{0, 0}}},
        {"two movements blend and decay",
         {{1, 0}, {2, 0.01}},
         90.96789037000332,
         2,
         {{0.01, 90.96789037000332}, {0.06, 33.46521667386185}, {0.005, 90.96789037000332}, {0.11, 0}, {kNaN, 0}}},
        {"an earlier event is ignored", {{1, 1.0}, {5, 0.5}}, 60, 1, {}},
        {"a pause starts a new estimate", {{1, 0}, {1, 0.01}, {1, 0.2}}, 20, 1, {{0.2, 0}}},
        {"a reversal restarts from its sample", {{5, 0}, {5, 0.01}, {-2, 0.02}}, -200, 1, {{0.02, 0}}},
        {"a zero delta only moves the event time",
         {{1, 0}, {0, 0.03}, {1, 0.04}},
         60 + (1 - std::exp(-0.01 / 0.04)) * (100 - 60),
         2,
         {{0.04, 60 + (1 - std::exp(-0.01 / 0.04)) * (100 - 60)}}},
        {"short intervals count as 0.004", {{1, 0}, {1, 0.001}}, 78.0808905731677, 2, {}},
        {"long intervals count as 0.05", {{1, 0}, {6, 0.09}}, 60 + (1 - std::exp(-0.05 / 0.04)) * (120 - 60), 2, {}},
        {"samples are clamped to 1800", {{100, 0}, {-100, 0.01}}, -1800, 1, {}},
        {"events that are not finite are ignored", {{kNaN, 0}, {1, kInf}, {1, kNaN}}, 0, 0, {{0, 0}}},
    };
    for (const auto& c : cases) {
        WheelReleaseVelocity release;
        for (const Event& event : c.events) {
            release.record(event.delta, event.time);
        }
        EXPECT_NEAR(release.estimated(), c.estimated, 1e-9) << c.name;
        EXPECT_EQ(release.samples(), c.samples) << c.name;
        // The queries run after the last event and leave the estimate alone: asking for 0.005
        // after 0.06 still gives the full 90.97.
        for (const auto& [time, velocity] : c.queries) {
            EXPECT_NEAR(release.velocity(time), velocity, 1e-9) << c.name << " at " << time;
        }
    }
}

// A zero delta sets the event time but not the movement time. Keeping the two apart lets the next
// interval be measured from the latest event even if that event moved nothing.
TEST(WheelReleaseVelocity, EventTimesAndReset)
{
    WheelReleaseVelocity release;
    release.record(0, 1.0);
    EXPECT_EQ(release.lastEventTime(), 1.0);
    EXPECT_EQ(release.lastMovementTime(), std::nullopt);
    release.record(2, 1.01);
    release.record(2, 1.02);
    EXPECT_EQ(release.lastMovementTime(), 1.02);
    EXPECT_GT(release.velocity(1.02), 0);
    release.reset();
    EXPECT_EQ(release, WheelReleaseVelocity());
    EXPECT_EQ(release.velocity(1.02), 0);
}

// A flick turns a release speed in points per second into a run that ends on a whole row. create()
// returns nothing for fewer than two rows, for speeds below 90, and for unusable numbers; an
// infinite velocity is refused, while a finite one that is too large is clamped to 1800.
TEST(WheelFlick, CreationTable)
{
    struct Expected {
        double from;
        double to;
        std::int64_t targetIndex;
        double duration;
    };
    // to is not wrapped, since its sign and size carry the direction and the turns; targetIndex is
    // the same row on the reel. At -1800 with rows of 18 the speed is -100 rows per second, so 3 -
    // 24 = -21, which is row 9 of 10. From 0.2 the end 24.2 is rounded to 24, hence 23.8 rows of
    // travel.
    const struct {
        const char* name;
        double from;
        double velocity;
        double rowHeight;
        std::int64_t count;
        std::optional<Expected> expected;
    } cases[] = {
        {"fast backward: 24 rows", 3.0, -1800, 18, 10, Expected{3, -21, 9, 24 * K / 100}},
        {"forward, rounded", 3.0, 100, 18, 10, Expected{3, 5, 5, 2 * K / (100.0 / 18)}},
        {"forward, at least the next row", 3.0, 90, 100, 10, Expected{3, 4, 4, K / 0.9}},
        {"backward, at least the next row", 3.0, -90, 100, 10, Expected{3, 2, 2, K / 0.9}},
        {"backward from between rows", 3.4, -90, 100, 10, Expected{3.4, 3, 3, 0.4 * K / 0.9}},
        {"start is normalised", 13.0, 100, 18, 10, Expected{3, 5, 5, 2 * K / (100.0 / 18)}},
        {"velocity clamped to 1800", 0.2, 5000, 18, 10, Expected{0.2, 24, 4, 23.8 * K / 100}},
        {"target wraps", 0.2, -1800, 18, 10, Expected{0.2, -24, 6, 24.2 * K / 100}},
        {"two rows", 0, 900, 18, 2, Expected{0, 15, 1, 15 * K / 50}},
        {"too slow", 3.0, 89.9, 18, 10, std::nullopt},
        {"too slow backward", 3.0, -89.9, 18, 10, std::nullopt},
        {"one row", 0, 900, 18, 1, std::nullopt},
        {"empty", 0, 900, 18, 0, std::nullopt},
        {"from not a number", kNaN, 900, 18, 10, std::nullopt},
        {"from infinite", kInf, 900, 18, 10, std::nullopt},
        {"velocity infinite", 3, kInf, 18, 10, std::nullopt},
        {"velocity not a number", 3, kNaN, 18, 10, std::nullopt},
        {"row height 0", 3, 900, 0, 10, std::nullopt},
        {"row height negative", 3, 900, -18, 10, std::nullopt},
        {"row height infinite", 3, 900, kInf, 10, std::nullopt},
        {"row height not a number", 3, 900, kNaN, 10, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto flick = WheelFlick::create(c.from, c.velocity, c.rowHeight, c.count);
        // This has to be an ASSERT: when only one side has a value, the lines below would read an
        // empty optional.
        ASSERT_EQ(flick.has_value(), c.expected.has_value()) << c.name;
        if (!flick) {
            continue;
        }
        EXPECT_NEAR(flick->from(), c.expected->from, 1e-12) << c.name;
        EXPECT_EQ(flick->to(), c.expected->to) << c.name;
        EXPECT_EQ(flick->targetIndex(), c.expected->targetIndex) << c.name;
        EXPECT_NEAR(flick->duration(), c.expected->duration, 1e-9) << c.name;
    }
    // The table computes its durations from K itself, so a changed factor would go unnoticed
    // there. This literal pins its value.
    EXPECT_NEAR(WheelFlick::create(3.0, -1800, 18, 10)->duration(), 1.2421309381647687, 1e-12);
}

// The run must take over at the speed the finger had, or the reel would visibly jerk on release.
// Times outside the run give exact end points, so the reel rests precisely on row -21 with no
// rounding left over.
TEST(WheelFlick, PositionStartsAtTheReleaseSpeedAndEndsOnTheRow)
{
    const auto flick = *WheelFlick::create(3.0, -1800, 18, 10); // -100 rows per second
    EXPECT_EQ(flick.position(0), 3.0);
    EXPECT_EQ(flick.position(-1), 3.0);
    EXPECT_EQ(flick.position(kNaN), 3.0);
    EXPECT_EQ(flick.position(flick.duration()), -21.0);
    EXPECT_EQ(flick.position(flick.duration() * 3), -21.0);
    EXPECT_EQ(flick.position(kInf), -21.0);

    const double h = 1e-6;
    // The slope over the first microsecond approximates the starting speed. It has already eased
    // slightly by then, which the tolerance of 0.01 rows per second covers.
    EXPECT_NEAR((flick.position(h) - flick.position(0)) / h, -100, 1e-2);
    // Eased out: the speed only falls, and the path never overshoots.
    double previous = flick.position(0);
    // Steps are negative here, so slowing down means that each is no smaller than the one before.
    // Starting at minus infinity lets the first step pass, as it has nothing to be compared with.
    double previousStep = -kInf;
    for (int i = 1; i <= 100; ++i) {
        const double now = flick.position(flick.duration() * i / 100);
        EXPECT_LE(now, previous) << i;
        EXPECT_GE(now, -21.0) << i;
        EXPECT_GE(now - previous, previousStep - 1e-9) << i;
        previousStep = now - previous;
        previous = now;
    }
}

// The start is repaired first and a target that is not finite then falls back to it, so the
// landing stays in place: (2, infinity) gives 2 to 2, and two bad values give 0 to 0. A duration
// that is not finite becomes 0.28, while a finite one is raised to at least 0.01, which keeps
// elapsed / duration from dividing by zero.
TEST(WheelLanding, SanitisingTable)
{
    const struct {
        double from;
        double target;
        double duration;
        double expectedFrom;
        double expectedTo;
        double expectedDuration;
    } cases[] = {
        {1, 3, 0.28, 1, 3, 0.28},         {1, 3, 0.5, 1, 3, 0.5},
        {kNaN, 3, 0.2, 0, 3, 0.2},        {2, kInf, 0.2, 2, 2, 0.2},
        {-kInf, kNaN, 0.2, 0, 0, 0.2},    {1, 3, kNaN, 1, 3, 0.28},
        {1, 3, kInf, 1, 3, 0.28},         {1, 3, 0, 1, 3, 0.01},
        {1, 3, -5, 1, 3, 0.01},           {1, 3, 0.009, 1, 3, 0.01},
        {-7.5, 12.25, 1, -7.5, 12.25, 1},
    };
    for (const auto& c : cases) {
        const WheelLanding landing(c.from, c.target, c.duration);
        EXPECT_EQ(landing.from(), c.expectedFrom) << c.from << " " << c.target << " " << c.duration;
        EXPECT_EQ(landing.to(), c.expectedTo) << c.from << " " << c.target << " " << c.duration;
        EXPECT_EQ(landing.duration(), c.expectedDuration) << c.from << " " << c.target << " " << c.duration;
    }
}

// With t = elapsed / duration the position is from + (to - from) * (1 - (1 - t)^3). Halfway, at
// 0.1 of 0.2, that is 1 + 2 * 0.875 = 2.75.
TEST(WheelLanding, PositionEasesOutWithACubic)
{
    const WheelLanding landing(1, 3, 0.2);
    const struct {
        double elapsed;
        double position;
    } cases[] = {
        {0, 1},   {-1, 1}, {kNaN, 1}, {0.1, 1 + 2 * 0.875}, {0.05, 1 + 2 * (1 - 0.75 * 0.75 * 0.75)},
        {0.2, 3}, {5, 3},  {kInf, 3},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(landing.position(c.elapsed), c.position, 1e-12) << c.elapsed;
    }
}

// A roll runs forward to the next occurrence of its row. If that is under 3 rows away on a reel of
// up to 32 rows, one turn is added; after that, whole turns are added until the minimum travel is
// met.
TEST(WheelRoll, CreationTable)
{
    // From 1 to row 2 of 10 is only 1 row, so the end becomes 2 + 10 = 12. From 8.5 it is 3.5 rows
    // and stays at 12. With a minimum of 25, the distance from 0 to 5 grows by two turns to 25.
    // The short-roll rule adds a single turn: on a reel of one row, 0.25 goes to 2, which is only
    // 1.75 rows.
    const struct {
        const char* name;
        double from;
        std::int64_t to;
        std::int64_t count;
        double duration;
        double minimumTravel;
        double expectedFrom;
        double expectedTo;
        std::int64_t expectedTarget;
        double expectedDuration;
    } cases[] = {
        {"short roll takes an extra turn", 1.0, 2, 10, 0.7, 0, 1, 12, 2, 0.7},
        {"3.5 rows need no extra turn", 8.5, 2, 10, 0.7, 0, 8.5, 12, 2, 0.7},
        {"a long reel takes no extra turn", 1.0, 2, 40, 0.7, 0, 1, 2, 2, 0.7},
        {"32 rows still take one", 1.0, 2, 32, 0.7, 0, 1, 34, 2, 0.7},
        {"always forward", 5.0, 2, 40, 0.7, 0, 5, 42, 2, 0.7},
        {"same row turns once", 3.0, 3, 10, 0.7, 0, 3, 13, 3, 0.7},
        {"minimum travel adds whole turns", 0, 5, 10, 0.7, 25, 0, 25, 5, 0.7},
        {"minimum travel already met", 0, 5, 10, 0.7, 5, 0, 5, 5, 0.7},
        {"minimum travel on a long reel", 1.0, 2, 40, 3.0, 18, 1, 42, 2, 3.0},
        {"negative minimum travel", 0, 5, 10, 0.7, -30, 0, 5, 5, 0.7},
        {"infinite minimum travel is none", 0, 5, 10, 0.7, kInf, 0, 5, 5, 0.7},
        {"minimum travel not a number is none", 0, 5, 10, 0.7, kNaN, 0, 5, 5, 0.7},
        {"short duration", 0, 5, 10, 0.05, 0, 0, 5, 5, 0.12},
        {"negative duration", 0, 5, 10, -1, 0, 0, 5, 5, 0.12},
        {"duration not a number", 0, 5, 10, kNaN, 0, 0, 5, 5, 0.5},
        {"infinite duration", 0, 5, 10, kInf, 0, 0, 5, 5, 0.5},
        {"target clamped high", 0, 15, 10, 0.7, 0, 0, 9, 9, 0.7},
        {"target clamped low", 4.0, -3, 10, 0.7, 0, 4, 10, 0, 0.7},
        {"start normalised", 23.5, 2, 10, 0.7, 0, 3.5, 12, 2, 0.7},
        {"start not a number", kNaN, 5, 10, 0.7, 0, 0, 5, 5, 0.7},
        {"one row", 0.25, 0, 1, 0.7, 0, 0.25, 2, 0, 0.7},
        {"empty reel", 3.0, 5, 0, 0.7, 10, 0, 0, 0, 0.7},
    };
    for (const auto& c : cases) {
        const WheelRoll roll(c.from, c.to, c.count, c.duration, c.minimumTravel);
        EXPECT_EQ(roll.from(), c.expectedFrom) << c.name;
        EXPECT_EQ(roll.to(), c.expectedTo) << c.name;
        EXPECT_EQ(roll.targetIndex(), c.expectedTarget) << c.name;
        EXPECT_EQ(roll.duration(), c.expectedDuration) << c.name;
    }
}

// The curve is 6t^5 - 15t^4 + 10t^3, with zero speed at both ends. At t = 0.25 it is 0.103515625,
// which puts the roll at about 2.14; at t = 0.5 it is one half, so 1 + 5.5 = 6.5.
TEST(WheelRoll, PositionFollowsASmootherstep)
{
    const WheelRoll roll(1.0, 2, 10, 1.0, 0); // 1 -> 12
    const struct {
        double elapsed;
        double position;
    } cases[] = {
        {0, 1}, {-1, 1}, {kNaN, 1}, {-kInf, 1}, {0.5, 6.5}, {0.25, 1 + 11 * 0.103515625}, {1, 12}, {2, 12}, {kInf, 12},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(roll.position(c.elapsed), c.position, 1e-12) << c.elapsed;
    }
}

// A press becomes long at 0.5 seconds and is reported once, by whichever of hold() and end() sees
// it first. Once hold() has reported it, end() stays silent, so one press cannot yield both a long
// press and a click.
TEST(WheelPress, ScenarioTable)
{
    enum class Op { begin, hold, end, cancel };
    using Action = WheelPress::Action;
    struct Step {
        Op op;
        double now;
        std::optional<Action> result;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"hold reaches the long press once",
         {{Op::begin, 10.0, {}},
          {Op::hold, 10.49, {}},
          {Op::hold, 10.5, Action::longPress},
          {Op::hold, 10.7, {}},
          {Op::end, 10.8, {}}}},
        {"a quick release is a click", {{Op::begin, 10.0, {}}, {Op::end, 10.2, Action::click}}},
        {"a release after the hold time is a long press", {{Op::begin, 10.0, {}}, {Op::end, 10.5, Action::longPress}}},
        {"nothing without a press", {{Op::hold, 10.0, {}}, {Op::end, 10.0, {}}}},
        {"a cancelled press reports nothing",
         {{Op::begin, 10.0, {}}, {Op::cancel, 10.1, {}}, {Op::hold, 11.0, {}}, {Op::end, 11.0, {}}}},
        {"ending resets the press", {{Op::begin, 10.0, {}}, {Op::end, 10.1, Action::click}, {Op::end, 10.2, {}}}},
        {"a new press after a long press starts fresh",
         {{Op::begin, 10.0, {}},
          {Op::hold, 10.6, Action::longPress},
          {Op::begin, 20.0, {}},
          {Op::end, 20.1, Action::click}}},
    };
    for (const auto& c : cases) {
        WheelPress press;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            // begin and cancel report nothing, so the result stays empty and their steps expect an
            // empty one.
            std::optional<Action> result;
            switch (step.op) {
            case Op::begin:
                press.begin(step.now);
                break;
            case Op::hold:
                result = press.hold(step.now);
                break;
            case Op::end:
                result = press.end(step.now);
                break;
            case Op::cancel:
                press.cancel();
                break;
            }
            EXPECT_EQ(result, step.result) << c.name << " step " << i;
        }
    }
}

TEST(WheelPress, StateAfterOperations)
{
    WheelPress press;
    EXPECT_EQ(press.started(), std::nullopt);
    press.begin(10.0);
    EXPECT_EQ(press.started(), 10.0);
    EXPECT_FALSE(press.consumed());
    press.hold(10.5);
    EXPECT_TRUE(press.consumed());
    press.end(10.6);
    // Equality with a new press shows that end() clears the consumed flag as well as the start
    // time; a leftover flag would carry over into the next press.
    EXPECT_EQ(press, WheelPress());
}
