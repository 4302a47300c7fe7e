#pragma once

// The LOCKS suite: playback locks on the live application, driven through
// the reels and the command path. A click on a reel's selected row locks or
// unlocks at that column (the song lock takes its collection and group with
// it, unlocking a column keeps the columns above); a manual scroll of a reel
// releases the lock from that column down; next stays inside a collection
// lock and replays a locked song without spinning a reel; reselecting the
// active provider keeps the lock, another provider clears it and stops the
// audio, and coming back brings neither the lock nor playback back. On the
// way it checks the lock drawing (column focus on every locked reel, the
// regular text, coherent frames) and that locking never selects, plays or
// arms the selection countdown.
//
// Main thread only; waits through the self-check harness. Throws
// SmokeFailure. Once the catalogue is ready (the first wait), the transport
// is paused, the lock cleared and the scope put back on every path.

#include <QCoro/QCoroTask>
#include <QPointer>

#include <stop_token>

namespace ferrotune {

class AppDelegate;

QCoro::Task<void> runPlaybackLockChecks(QPointer<AppDelegate> application, std::stop_token stop);

} // namespace ferrotune
