#pragma once

// The TRANSPORT-SCOPE suite: the favourites listening scope and the
// transport when the active provider has no favourite songs, on the live
// application with real (muted) playback. With the scope forced to an empty
// favourites scope a song still plays directly, next and previous are
// refused without starting a navigation, and pause and play still work; a
// stored favourites scope restored without favourites falls back to all
// songs (stored as "all") and next and previous navigate again; a stored
// favourites scope with a favourite survives the restore, and an explicit
// favourites scope whose last favourite is removed keeps refusing next
// rather than escaping to the whole library.
//
// Main thread only; waits through the self-check harness. Throws
// SmokeFailure. On every path the transport is paused and the scope and the
// stored scope are put back as found.

#include <QCoro/QCoroTask>
#include <QPointer>

#include <stop_token>

namespace ferrotune {

class AppDelegate;

QCoro::Task<void> runTransportScopeChecks(QPointer<AppDelegate> application, std::stop_token stop);

} // namespace ferrotune
