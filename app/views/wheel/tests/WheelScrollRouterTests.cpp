/*
 * Feeds scroll events to one router and two 30-row reels on a shared virtual clock, and checks
 * which reel owns a burst or gesture, when that ownership ends and what is committed. The
 * fixture's helpers build the samples, and each is routed together with the reel under the
 * pointer. The tests set the gaps between events with the bed's advance, because a short gap
 * continues a burst and a long one ends it. Results are read from the router's owner and flags,
 * the reels' positions and one commit list per reel. The last test sends Qt wheel events that
 * carry their own times.
 */
#include "WheelTestSupport.h"

#include <app/views/wheel/WheelScrollRouter.h>

#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

using namespace ferrotune;
using ferrotune::testing::numberedTitles;
using ferrotune::testing::WheelBed;

namespace {

class WheelScrollRouterTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        collection = bed.make(QStringLiteral("合集"));
        song = bed.make(QStringLiteral("歌曲"));
        collection->configure(numberedTitles(30), 0, {}, {});
        song->configure(numberedTitles(30), 0, {}, {});
        // These replace the shared recorder that make installs, so a commit can be traced to the
        // reel that made it.
        collection->onCommit = [this](std::int64_t row) { collectionCommits.push_back(row); };
        song->onCommit = [this](std::int64_t row) { songCommits.push_back(row); };
    }

    // Finger phase and momentum phase are separate fields: a wheel notch leaves both empty, a
    // finger event sets only the first and a coasting event only the second.
    static ScrollSample sample(double delta, bool precise, ScrollPhases phase, ScrollPhases momentum)
    {
        ScrollSample result;
        result.delta = delta;
        result.precise = precise;
        result.phase = phase;
        result.momentum = momentum;
        return result;
    }
    static ScrollSample notch() { return sample(ScrollSample::pointsPerLine, false, {}, {}); }
    static ScrollSample phased(ScrollPhases phase, double delta = 6) { return sample(delta, true, phase, {}); }
    static ScrollSample momentum(ScrollPhases phase, double delta = 6) { return sample(delta, true, {}, phase); }

    // The bed is declared first and so destroyed last: the router is built on its clock, and the
    // reels are given pointers to its clock, scheduler and appearance.
    WheelBed bed;
    WheelScrollRouter router{bed.clock};
    std::unique_ptr<WheelPicker> collection;
    std::unique_ptr<WheelPicker> song;
    std::vector<std::int64_t> collectionCommits;
    std::vector<std::int64_t> songCommits;
};

TEST_F(WheelScrollRouterTests, BurstStaysWithItsWheelWhileThePointerStaysThere)
{
    // The notches come 0.1 s apart, less than the 0.18 s pause that ends a burst, so all four
    // belong to one burst.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(router.route(notch(), collection.get()));
        bed.advance(0.1);
    }
    EXPECT_EQ(router.owner, collection.get());
    EXPECT_GT(collection->position(), 1);
    EXPECT_DOUBLE_EQ(song->position(), 0);
    // Two seconds let the reel come to rest. Four notches must then have given one commit, not one
    // each.
    bed.advance(2);
    EXPECT_EQ(collectionCommits.size(), 1u);
    EXPECT_TRUE(songCommits.empty());
}

TEST_F(WheelScrollRouterTests, PointerMovingMidBurstStopsTheOwnerAndSwallowsTheRestOfTheBurst)
{
    for (int i = 0; i < 3; ++i) {
        router.route(notch(), collection.get());
        bed.advance(0.1);
    }
    // Nothing is committed 0.1 s after the third notch, so the commit found next can only come
    // from pointerMoved.
    ASSERT_TRUE(collectionCommits.empty());
    router.pointerMoved(song.get());
    // The collection wheel stops on its highlighted row and commits it.
    ASSERT_EQ(collectionCommits.size(), 1u);
    EXPECT_EQ(std::optional<std::int64_t>(collectionCommits[0]), collection->selectedIndex());
    EXPECT_TRUE(collection->isAtRest());
    EXPECT_FALSE(router.owner);
    EXPECT_TRUE(router.blockedUntilNewBurst);

    // The rest of the burst moves nothing, though it is taken.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(router.route(notch(), song.get()));
        bed.advance(0.1);
    }
    EXPECT_DOUBLE_EQ(song->position(), 0);
    EXPECT_TRUE(collection->isAtRest());

    // After a pause of 0.18 s the wheel under the pointer takes the next burst.
    bed.advance(0.2);
    router.route(notch(), song.get());
    EXPECT_EQ(router.owner, song.get());
    EXPECT_FALSE(router.blockedUntilNewBurst);
    bed.advance(2);
    EXPECT_EQ(songCommits.size(), 1u);
    EXPECT_EQ(collectionCommits.size(), 1u);
}

TEST_F(WheelScrollRouterTests, SwipeDriftingToAnotherWheelCommitsAndItsMomentumMovesNothing)
{
    // A start without movement makes the song reel the owner before the three steps of 12 points
    // arrive.
    router.route(phased(ScrollPhase::began, 0), song.get());
    for (int i = 0; i < 3; ++i) {
        bed.advance(0.016);
        router.route(phased(ScrollPhase::changed, 12), song.get());
    }
    bed.advance(0.016);
    router.pointerMoved(collection.get());
    EXPECT_EQ(songCommits.size(), 1u);
    const double collectionPosition = collection->position();
    // The tail of the same gesture arrives over the other reel: a finger movement, the lift, then
    // momentum. None of it may give that reel an owner's rights, since the gesture began
    // elsewhere.
    router.route(phased(ScrollPhase::changed), collection.get());
    router.route(phased(ScrollPhase::ended, 0), collection.get());
    router.route(momentum(ScrollPhase::began), collection.get());
    router.route(momentum(ScrollPhase::changed), collection.get());
    bed.advance(1);
    EXPECT_DOUBLE_EQ(collection->position(), collectionPosition);
    EXPECT_TRUE(collectionCommits.empty());
    // Still one commit after a second: the late momentum did not set the song reel going again
    // either.
    EXPECT_EQ(songCommits.size(), 1u);
}

TEST_F(WheelScrollRouterTests, MomentumGoesToTheOwnerOnlyAfterTheFingersLift)
{
    router.route(phased(ScrollPhase::began, 0), song.get());
    bed.advance(0.016);
    router.route(phased(ScrollPhase::changed, 9), song.get());
    bed.advance(0.016);
    // Momentum while the fingers are down is swallowed.
    router.route(momentum(ScrollPhase::began), song.get());
    router.route(phased(ScrollPhase::ended, 0), song.get());
    EXPECT_FALSE(router.physicalInputOpen);
    // The baseline is taken after the lift, so the swallowed momentum and the 9 finger points are
    // not counted in the step measured below.
    const double lifted = song->position();
    bed.advance(0.05);
    router.route(momentum(ScrollPhase::began, 18), collection.get());
    bed.advance(0.02);
    // The 18 points move the song reel by exactly one row, although the event was routed with the
    // collection reel under the pointer: momentum follows the owner.
    EXPECT_NEAR(song->position(), lifted + 1, 1e-9);
    EXPECT_DOUBLE_EQ(collection->position(), 0);
    bed.advance(1);
    EXPECT_EQ(songCommits.size(), 1u);
}

TEST_F(WheelScrollRouterTests, EventsWithoutAWheelOrAnOwnerAreLeftToTheCaller)
{
    // The return value says whether the event was taken; with neither a reel nor an owner it is
    // false.
    EXPECT_FALSE(router.route(phased(ScrollPhase::began, 0), nullptr));
    EXPECT_FALSE(router.route(phased(ScrollPhase::changed), nullptr));
    // Changed or ended events of a gesture whose start the router never saw.
    WheelScrollRouter fresh(bed.clock);
    // Taken but without effect: a gesture joined halfway does not create an owner.
    EXPECT_TRUE(fresh.route(phased(ScrollPhase::changed), song.get()));
    EXPECT_FALSE(fresh.owner);
    bed.advance(1);
    EXPECT_DOUBLE_EQ(song->position(), 0);
    // A precise may-begin is swallowed.
    EXPECT_TRUE(fresh.route(phased(ScrollPhase::mayBegin, 0), song.get()));
    EXPECT_FALSE(fresh.owner);
}

TEST_F(WheelScrollRouterTests, WheelNotchDuringATrackpadGestureWaitsForAPause)
{
    router.route(phased(ScrollPhase::began, 0), song.get());
    bed.advance(0.05);
    router.route(notch(), collection.get());
    // The notch came only 0.05 s after the gesture's start, so the gesture keeps its owner and the
    // notch is dropped.
    EXPECT_EQ(router.owner, song.get());
    EXPECT_DOUBLE_EQ(collection->position(), 0);
    // After 0.2 s of silence a notch may take over, even though the gesture never sent its end.
    bed.advance(0.2);
    router.route(notch(), collection.get());
    EXPECT_EQ(router.owner, collection.get());
    EXPECT_FALSE(router.phasedSession);
}

TEST_F(WheelScrollRouterTests, PointerMovesWithoutAnOwnerOrOverTheOwnerChangeNothing)
{
    // Without an owner there is no burst to cut short; a block set here would swallow the notch
    // that follows.
    router.pointerMoved(song.get());
    EXPECT_FALSE(router.blockedUntilNewBurst);
    router.route(notch(), song.get());
    router.pointerMoved(song.get());
    EXPECT_EQ(router.owner, song.get());
    // A wheel that goes away leaves the router without an owner.
    song.reset();
    // The owner reads as null once its reel is destroyed, without any call to the router.
    EXPECT_FALSE(router.owner);
    EXPECT_FALSE(router.route(notch(), nullptr));
}

// A wheel notch away from the user (the reel forwards).
QWheelEvent notchEvent()
{
    // Qt counts the angle in eighths of a degree, so 120 is one 15 degree notch. The empty pixel
    // delta and the missing scroll phase mark it as a plain wheel, not a trackpad.
    return QWheelEvent(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
}

TEST_F(WheelScrollRouterTests, NotchesHandledTogetherKeepTheSpacingOfTheirOwnTimes)
{
    // The reference: three notches handled as they came, 30 ms apart.
    for (int i = 0; i < 3; ++i) {
        router.route(notch(), song.get());
        bed.advance(0.03);
    }
    const double paced = song->inertia().velocity();
    // With a reference speed of zero the comparisons below would prove nothing.
    ASSERT_GT(paced, 0);

    // The same notches queued behind a busy main thread and handled in one
    // go; their times are the window system's, far from our clock.
    struct Path {
        const char* name;
        std::function<void(WheelPicker&, QWheelEvent&)> deliver;
    };
    // The first router still has the song reel as its owner, so the new reels need one without a
    // burst in progress.
    WheelScrollRouter other(bed.clock);
    const Path paths[] = {
        {"through the router", [&other](WheelPicker& wheel, QWheelEvent& event) { other.route(event, &wheel); }},
        {"straight to the reel",
         [](WheelPicker& wheel, QWheelEvent& event) { QCoreApplication::sendEvent(&wheel, &event); }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        // Each path gets a new reel, so no speed or position carries over from the path before.
        auto wheel = bed.make(QStringLiteral("歌曲"));
        wheel->configure(numberedTitles(30), 0, {}, {});
        for (std::uint64_t i = 0; i < 3; ++i) {
            QWheelEvent event = notchEvent();
            // The event times are 86400000, 86400030 and 86400060 ms, 30 ms apart like the
            // reference, while the virtual clock stands still during this loop. Only the events'
            // own times can give the right speed.
            event.setTimestamp(86'400'000 + 30 * i);
            path.deliver(*wheel, event);
        }
        EXPECT_NEAR(wheel->inertia().velocity(), paced, 1e-6) << "not the speed of notches 8 ms apart";
        // On the first pass this also brings the reference reel to rest, so its selected row can
        // be compared.
        bed.advance(2);
        EXPECT_EQ(wheel->selectedIndex(), song->selectedIndex()) << "the same flick lands on the same row";
    }
}

} // namespace
