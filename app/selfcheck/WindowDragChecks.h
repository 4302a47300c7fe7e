#pragma once

// The WINDOW suite: the player panel is moved only by the system's window
// drag, started with the very press the player view received in its header
// band; passive header parts start it, buttons and the seek bar keep their
// own clicks, presses below the band start nothing, and the program never
// moves the window itself. It reads the live panel and presses a second,
// private panel that records drag requests instead of performing them, so
// nothing on screen moves. Synchronous; main thread only.

namespace ferrotune {

class PlayerPanel;

// Throws SmokeFailure on the first failed check; prints the WINDOW line.
// `livePanel` may be null (no player yet): the first check fails.
void runNativeWindowDragChecks(const PlayerPanel* livePanel);

} // namespace ferrotune
