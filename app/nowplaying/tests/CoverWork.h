#pragma once
// Lets a controller's cover work end before the test's home folder goes: the
// writes queued, then what their loads do once a write ends (publishing the
// cover, or removing a file no longer wanted).
#include <app/nowplaying/SystemNowPlayingController.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

namespace ferrotune::testing {

inline void settleCoverWork(SystemNowPlayingController& controller)
{
    for (int round = 0; round < 2; ++round) {
        const QFuture<void> done = controller.coverWorkDone();
        ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }));
        drainEvents();
    }
}

} // namespace ferrotune::testing
