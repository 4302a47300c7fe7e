/*
 * Moves a manual scheduler forward in step with real event processing, so code waiting on either
 * kind of time makes progress.
 */
#include <testsupport/ManualTime.h>

#include <testsupport/TestSupport.h>

#include <QDeadlineTimer>

namespace ferrotune::testing {

void tickAlong(ManualScheduler& scheduler, std::chrono::milliseconds step)
{
    drainEvents(step);
    scheduler.advance(double(step.count()) / 1000.0);
}

bool runAlong(ManualScheduler& scheduler, const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    // The predicate is tested before the deadline, so a condition that already holds succeeds even
    // with a zero timeout.
    while (!predicate()) {
        if (deadline.hasExpired()) {
            return false;
        }
        tickAlong(scheduler);
    }
    return true;
}

} // namespace ferrotune::testing
