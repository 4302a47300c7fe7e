#pragma once

// The seek bar's self-checks:
//   - testProgressView: a seek bar of its own (in a holder that is never
//     shown) driven through timeline updates, pointer scrubs, Escape, track
//     changes, a disabled state and the accessibility actions while every
//     seek it asks for is recorded; synchronous, prints the PROGRESS line;
//   - testLiveSeeking: the live window's seek bar and the real engine while
//     a song plays (drag without seeking, a release while paused, a click
//     while playing, the latest of two engine seeks, a stale track, a pause
//     during a seek, a new item an old seek must not move); prints the SEEK
//     line.
// Both throw SmokeFailure on the first failed check. Main thread only.

#include <app/selfcheck/SuiteSupport.h>

#include <QCoro/QCoroTask>
#include <QPointer>

#include <stop_token>

namespace ferrotune {

class AppDelegate;
class AppearanceProvider;

void testProgressView(AppearanceProvider& appearance);

QCoro::Task<void> testLiveSeeking(QPointer<AppDelegate> application, std::stop_token stop);

} // namespace ferrotune
