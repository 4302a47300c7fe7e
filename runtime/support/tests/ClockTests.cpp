#include <runtime/support/Clock.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace ferrotune;

TEST(Clock, ManualClockMovesForwardOnlyAndKeepsWallClockInStep)
{
    ManualClock clock(10.0);
    const QDateTime start = clock.now();
    clock.advance(1.5);
    clock.advance(-4.0);
    clock.advance(std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(clock.uptime(), 11.5);
    EXPECT_EQ(start.msecsTo(clock.now()), 1500);
}

TEST(Clock, SanitizedDelayTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> cases[] = {{nan, 0}, {inf, 0}, {-inf, 0}, {-1, 0}, {0, 0}, {0.25, 0.25}};
    for (auto [input, expected] : cases) {
        EXPECT_EQ(sanitizedDelay(input), expected) << input;
    }
}

TEST(Clock, SystemClockIsMonotonicAndUtc)
{
    const double a = Clock::system().uptime();
    const double b = Clock::system().uptime();
    EXPECT_LE(a, b);
    EXPECT_EQ(Clock::system().now().timeSpec(), Qt::UTC);
}

namespace {

// Counts the timer objects the event loop deletes.
class TimerDeletions : public QObject {
public:
    TimerDeletions() { QCoreApplication::instance()->installEventFilter(this); }

    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::DeferredDelete && qobject_cast<QTimer*>(watched)) {
            ++count;
        }
        return false;
    }
};

} // namespace

TEST(QtSchedulerTest, RunsAChainOfCallbacksInOrderOnTimersItKeeps)
{
    QtScheduler scheduler;
    TimerDeletions deletions;
    std::vector<int> order;
    bool cancelledRan = false;
    // Each callback schedules the next, as an animation does for each frame;
    // one cancelled on the way never runs.
    std::function<void()> step = [&] {
        order.push_back(int(order.size()));
        if (order.size() == 10) {
            const Scheduler::TimerId doomed = scheduler.schedule(0, [&] { cancelledRan = true; });
            scheduler.cancel(doomed);
            scheduler.cancel(doomed);
        }
        if (order.size() < 30) {
            scheduler.schedule(0.001, step);
        }
    };
    scheduler.schedule(0, step);
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] { return order.size() == 30; }));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    for (int index = 0; index < 30; ++index) {
        EXPECT_EQ(order[index], index);
    }
    EXPECT_FALSE(cancelledRan);
    EXPECT_EQ(deletions.count, 0) << "a timer made and deleted for each callback";
}
