#pragma once

// The WHEEL-SCROLL suite and its two-column checks. Each works on reels of
// its own that are never shown, fed with synthetic scroll packets through
// the reels' own input entry points (no real events are posted):
//   - testDirectionalWheelMotion: holds and releases, a release flush, a new
//     touch that interrupts a landing, velocity flicks both ways, a click,
//     the forward-only random roll and the system's own momentum; then the
//     two checks below; prints the WHEEL-SCROLL line;
//   - testWheelScrollOwnership: a gesture belongs to the column where it
//     began; late input cannot retarget it; only a new began packet moves
//     ownership; system momentum stays in its column;
//   - testWheelScrollExitHandoff: the pointer leaving a moving column stops
//     it on the row shown in the centre, with the reel's own motion and with
//     system momentum, together with dependent locks and a random roll.
// All throw SmokeFailure on the first failed check. Main thread only.

#include <app/selfcheck/SuiteSupport.h>

#include <QCoro/QCoroTask>
#include <QStringList>

#include <stop_token>

namespace ferrotune {

QCoro::Task<void> testDirectionalWheelMotion(SmokeWaiter wait, std::stop_token stop);
QCoro::Task<void> testWheelScrollOwnership(QStringList labels, SmokeWaiter wait, std::stop_token stop);
// No waits: every outcome is the reels' synchronous reaction to the router.
QCoro::Task<void> testWheelScrollExitHandoff(QStringList labels, std::stop_token stop);

} // namespace ferrotune
