#pragma once

// The APPEARANCE suite: how the three live reels draw their rows. It reads
// the paint snapshots the reels made for their current rows, switches the
// group reel's lock styling on and off, switches the player to its other
// layout and back, and requires one typography for ordinary rows, the
// regular font and colours for locked rows with the column-focus mark, and
// every reel 54 points high with unchanged text afterwards.
//
// Synchronous, no waits; main thread only; throws SmokeFailure. On success
// the group reel's lock styling is off and the layout is the one found.

namespace ferrotune {

class AppDelegate;

void runWheelProjectionChecks(AppDelegate& application);

} // namespace ferrotune
