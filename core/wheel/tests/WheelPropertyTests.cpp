// Randomised checks over many reels, positions and motions: whatever the
// input, positions stay on the reel and frames stay coherent.

#include <runtime/support/RandomSource.h>
#include <core/wheel/WheelPhysics.h>

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <limits>

using namespace ferrotune;

namespace {

// 1...10,000 rows, small reels (where wrapping and repeats happen) often.
std::int64_t drawCount(RandomSource& random)
{
    if (random.uniform(2) == 0) {
        return static_cast<std::int64_t>(1 + random.uniform(12));
    }
    // The logarithm of the count is spread evenly, so each order of magnitude is about equally
    // likely: a draw of 0.5 gives about the square root of 10001, which is 100.
    return static_cast<std::int64_t>(std::floor(std::exp(random.unitInterval() * std::log(10001.0))));
}

// Ordinary positions around the reel and the awkward ones: tiny negatives,
// exact seams and halves, neighbours of the seam, huge values, -0.
double drawPosition(RandomSource& random, std::int64_t count)
{
    // The tiny negatives aim at a rounding trap: adding the length to something like -1e-20 gives
    // exactly the length, which is already off the reel. Case 3 draws half rows from -count to
    // count - 0.5, where nearest() meets ties.
    const double length = static_cast<double>(count);
    switch (random.uniform(8)) {
    case 0:
        return -random.unitInterval() * std::pow(10.0, -static_cast<double>(random.uniform(320)));
    case 1:
        return static_cast<double>(static_cast<std::int64_t>(random.uniform(7)) - 3) * length;
    case 2:
        return std::nextafter(length, random.uniform(2) == 0 ? 0.0 : 2 * length);
    case 3:
        return static_cast<double>(random.uniform(static_cast<std::uint64_t>(count) * 4)) / 2 - length;
    case 4:
        return (random.unitInterval() - 0.5) * std::pow(10.0, static_cast<double>(random.uniform(300)));
    case 5:
        return -0.0;
    default:
        return (random.unitInterval() * 6 - 3) * length;
    }
}

// A row's title is its own index, so a frame that pairs a row with the wrong title is noticed.
QStringList titles(std::int64_t count)
{
    QStringList list;
    list.reserve(count);
    for (std::int64_t i = 0; i < count; ++i) {
        list.append(QString::number(i));
    }
    return list;
}

// Distance of a row from a position, the short way round the ring.
double ringDistance(std::int64_t row, double position, std::int64_t count)
{
    // target() gives the row's place on the turn closest to the position and may lie outside the
    // reel. For row 9 of 10 seen from 0.2 it is -1, so the distance is 1.2 and not 8.8.
    return std::abs(WheelViewport::target(row, position, count) - WheelViewport::normalized(position, count));
}

// Needs at least one value, and an incumbent that is either empty or on the reel. A failed ASSERT
// leaves only this function, so callers must check HasFatalFailure() before they go on.
void expectCoherent(const WheelFrame& frame, const QStringList& values, std::optional<std::int64_t> incumbent)
{
    const auto count = static_cast<std::int64_t>(values.size());
    ASSERT_EQ(frame.rows.size(), static_cast<std::size_t>(WheelViewport::poolSize));
    EXPECT_GE(frame.position, 0);
    EXPECT_LT(frame.position, static_cast<double>(count));
    ASSERT_TRUE(frame.highlightedIndex.has_value());
    EXPECT_GE(*frame.highlightedIndex, 0);
    EXPECT_LT(*frame.highlightedIndex, count);
    // The middle row is the one at or just above the position.
    EXPECT_GT(frame.rows[4].distance, -1);
    EXPECT_LE(frame.rows[4].distance, 0);
    int centered = 0;
    for (std::size_t i = 0; i < frame.rows.size(); ++i) {
        const auto& row = frame.rows[i];
        if (i > 0) {
            // Logical rows count on across the seam while index wraps, so on a reel shorter than
            // the pool one index appears in several rows.
            EXPECT_EQ(row.logical, frame.rows[i - 1].logical + 1);
        }
        ASSERT_GE(row.index, 0);
        ASSERT_LT(row.index, count);
        EXPECT_EQ(row.index, *WheelViewport::index(row.logical, count));
        EXPECT_EQ(row.title, values[row.index]);
        // Having the highlighted index is not enough to be centered: on a short reel its repeats
        // share that index but lie whole turns away.
        if (row.centered) {
            ++centered;
            EXPECT_EQ(row.index, *frame.highlightedIndex);
            EXPECT_LE(std::abs(row.distance), WheelHighlight::hysteresis);
        }
    }
    EXPECT_LE(centered, 1);
    // The highlight only leaves an incumbent that is more than 0.6 rows away,
    // and then goes to the nearest row.
    if (incumbent && *frame.highlightedIndex != *incumbent) {
        // With incumbent 4, position 4.55 keeps the highlight on 4 although row 5 is nearer; at
        // 4.65 it moves to 5. This stops flicker around the halfway point.
        EXPECT_GT(ringDistance(*incumbent, frame.position, count), WheelHighlight::hysteresis);
        EXPECT_EQ(frame.highlightedIndex, WheelViewport::nearest(frame.position, count));
    }
}

} // namespace

// The fixed seed makes each run draw the same sequence, so a failure can be repeated. Adding or
// removing a draw shifts all the later ones.
TEST(WheelProperties, PositionsStayOnTheReel)
{
    SeededRandomSource random(20240611);
    for (int i = 0; i < 50000; ++i) {
        const std::int64_t count = drawCount(random);
        const double position = drawPosition(random, count);
        const double wrapped = WheelViewport::normalized(position, count);
        ASSERT_GE(wrapped, 0) << position << " in " << count;
        ASSERT_LT(wrapped, static_cast<double>(count)) << position << " in " << count;
        // Negative zero compares equal to 0 and would pass the range check above, so the sign bit
        // is tested separately.
        ASSERT_FALSE(std::signbit(wrapped)) << position << " in " << count;
        // Further out, doubles lie too far apart for the fraction of a turn to be checked to 1e-6;
        // there only the range is checked.
        if (std::abs(position) < 1e9) {
            // The same place on the ring: a whole number of turns away.
            const double turns = (position - wrapped) / static_cast<double>(count);
            EXPECT_NEAR(turns, std::round(turns), 1e-6) << position << " in " << count;
        }

        const auto nearest = WheelViewport::nearest(position, count);
        ASSERT_TRUE(nearest.has_value());
        ASSERT_GE(*nearest, 0);
        ASSERT_LT(*nearest, count);

        const auto row = static_cast<std::int64_t>(random.uniform(static_cast<std::uint64_t>(count)));
        const double target = WheelViewport::target(row, position, count);
        // The short way round is at most half the reel. Mapping the target back must give the same
        // row, even when the target lies before 0 or past the end.
        EXPECT_LE(std::abs(target - wrapped), static_cast<double>(count) / 2) << row << " from " << position;
        EXPECT_EQ(WheelViewport::nearest(target, count), row) << row << " from " << position << " in " << count;

        const auto index = static_cast<std::int64_t>(random.next());
        const auto wrappedIndex = WheelViewport::index(index, count);
        ASSERT_TRUE(wrappedIndex.has_value());
        ASSERT_GE(*wrappedIndex, 0);
        ASSERT_LT(*wrappedIndex, count);
    }
}

TEST(WheelProperties, FramesAreCoherentAnywhere)
{
    SeededRandomSource random(77);
    for (int i = 0; i < 3000; ++i) {
        const std::int64_t count = drawCount(random);
        const QStringList values = titles(count);
        const double position = drawPosition(random, count);
        std::optional<std::int64_t> incumbent;
        if (random.uniform(2) == 0) {
            // Runs from -1 to count, so an incumbent just off either end turns up too.
            incumbent = static_cast<std::int64_t>(random.uniform(static_cast<std::uint64_t>(count) + 2)) - 1;
        }
        const WheelFrame frame(values, position, incumbent, i);
        const bool incumbentValid = incumbent && *incumbent >= 0 && *incumbent < count;
        // The frame is given the incumbent as drawn, but one off the reel cannot hold the
        // highlight, so the hysteresis rule is checked only for a valid one.
        expectCoherent(frame, values, incumbentValid ? incumbent : std::nullopt);
        if (HasFatalFailure()) {
            FAIL() << position << " in " << count;
        }
    }
}

TEST(WheelProperties, ScrollingKeepsFramesCoherentAndTheHighlightSteady)
{
    SeededRandomSource random(4242);
    for (int walk = 0; walk < 150; ++walk) {
        const std::int64_t count = drawCount(random);
        const QStringList values = titles(count);
        double position = WheelViewport::normalized(drawPosition(random, count), count);
        std::optional<std::int64_t> highlight;
        for (int step = 0; step < 200; ++step) {
            // Up to 40 points either way is about 2.2 rows of 18 points, so some steps stay within
            // the hysteresis and others jump past it.
            const double delta = (random.unitInterval() - 0.5) * 80; // points
            position = WheelViewport::normalized(position + delta / 18, count);
            const WheelFrame frame(values, position, highlight, step);
            expectCoherent(frame, values, highlight);
            if (HasFatalFailure()) {
                FAIL() << "walk " << walk << " step " << step << " at " << position << " in " << count;
            }
            // Each frame's highlight is the next frame's incumbent, which is what makes the
            // hysteresis work over a whole walk. The first frame has none.
            highlight = frame.highlightedIndex;
        }
    }
}

TEST(WheelProperties, RollsRunForwardOntoTheirRow)
{
    SeededRandomSource random(9);
    for (int i = 0; i < 5000; ++i) {
        const std::int64_t count = drawCount(random);
        const double from = drawPosition(random, count);
        // Draws from -2 to count + 1, so targets past both ends must be clamped onto the reel.
        const auto to = static_cast<std::int64_t>(random.uniform(static_cast<std::uint64_t>(count) + 4)) - 2;
        const double minimumTravel =
            random.uniform(4) == 0 ? std::numeric_limits<double>::quiet_NaN() : random.unitInterval() * 40 - 5;
        const WheelRoll roll(from, to, count, 0.7, minimumTravel);
        ASSERT_GE(roll.targetIndex(), 0);
        ASSERT_LT(roll.targetIndex(), count);
        EXPECT_GE(roll.to(), roll.from());
        EXPECT_EQ(WheelViewport::nearest(roll.to(), count), roll.targetIndex());
        if (!std::isnan(minimumTravel)) {
            EXPECT_GE(roll.to() - roll.from(), minimumTravel - 1e-9);
        }
        // One extra turn guarantees 3 rows only if the reel has at least 3, and reels above 32
        // rows get no such turn.
        if (count >= 3 && count < 33) {
            EXPECT_GE(roll.to() - roll.from(), 3);
        }
        double previous = roll.position(0);
        EXPECT_EQ(previous, roll.from());
        for (int step = 1; step <= 180; ++step) {
            const double now = roll.position(roll.duration() * step / 180);
            EXPECT_GE(now, previous);
            previous = now;
        }
        EXPECT_NEAR(previous, roll.to(), 1e-9);
    }
}

TEST(WheelProperties, FlicksEndOnAWholeRowInTheirDirection)
{
    SeededRandomSource random(31337);
    for (int i = 0; i < 5000; ++i) {
        // At least 3 rows together with a speed of at least 90 meets the conditions of create(),
        // so a missing flick is a failure here.
        const std::int64_t count = 2 + drawCount(random);
        const double from = drawPosition(random, count);
        const double speed = 90 + random.unitInterval() * 3000;
        const double velocity = random.uniform(2) == 0 ? speed : -speed;
        const auto flick = WheelFlick::create(from, velocity, 18, count);
        ASSERT_TRUE(flick.has_value());
        EXPECT_EQ(flick->to(), std::round(flick->to()));
        EXPECT_EQ(WheelViewport::nearest(flick->to(), count), flick->targetIndex());
        const double travel = flick->to() - flick->from();
        if (velocity > 0) {
            EXPECT_GT(travel, 0);
        } else {
            EXPECT_LT(travel, 0);
        }
        // A flick covers at most 24 rows, and rounding the end to a whole row can add up to half a
        // row.
        EXPECT_LE(std::abs(travel), 24.5);
        EXPECT_GT(flick->duration(), 0);
        double previous = flick->position(0);
        for (int step = 1; step <= 60; ++step) {
            const double now = flick->position(flick->duration() * step / 60);
            // Multiplying by the velocity makes one check serve both directions: movement and
            // velocity must not have opposite signs.
            EXPECT_GE((now - previous) * velocity, 0);
            previous = now;
        }
        EXPECT_NEAR(previous, flick->to(), 1e-9);
    }
}

TEST(WheelProperties, SmoothedInputAddsUpAndVelocitiesStayBounded)
{
    SeededRandomSource random(5);
    WheelInputFilter filter;
    WheelReleaseVelocity release;
    WheelInertia inertia;
    double appended = 0;
    double magnitude = 0;
    double applied = 0;
    double time = 100;
    for (int i = 0; i < 20000; ++i) {
        const double delta = (random.unitInterval() - 0.5) * std::pow(10.0, static_cast<double>(random.uniform(6)));
        const double dt = random.unitInterval() * 0.06;
        filter.append(delta);
        appended += delta;
        // Rounding errors grow with the sizes added, not with the net sum, which may end near 0.
        // The final tolerance is therefore scaled by this total.
        magnitude += std::abs(delta);
        // About one step in three is unsmoothed, so the remainder left by smoothing is also
        // drained in the middle of the stream.
        applied += filter.step(dt, random.uniform(3) != 0);
        time += dt;
        release.record(delta, time);
        inertia.input(delta, dt);
        inertia.step(dt);
        EXPECT_LE(std::abs(release.estimated()), 1800);
        EXPECT_LE(std::abs(release.velocity(time + dt)), 1800);
        EXPECT_LE(std::abs(inertia.velocity()), 2400);
    }
    // Smoothed steps may still hold input back. An unsmoothed step releases it even with a dt of
    // 0, and only then can the two sums match.
    applied += filter.step(0, false);
    EXPECT_NEAR(applied, appended, 1e-9 * magnitude);
    EXPECT_EQ(filter.pending(), 0);
}
