#pragma once

// The frame-consistency rule of a reel's painted frame, and the WHEEL-FRAMES
// suite: one reel of its own, never shown, hammered with source swaps,
// wrap-around, reverse motion, hand-rendered and timer-driven rolls, style
// changes and cancellation while every frame it produces is counted and
// judged. Main thread only.

#include <QCoro/QCoroTask>

#include <stop_token>

namespace ferrotune {

class WheelPicker;

// True when the reel has a paint snapshot whose frame has nine rows (none
// without display values), whose painted glyphs carry exactly the frame rows'
// titles in order, whose rows each name a display value by its title, and
// which centres at most one row.
bool wheelFrameIsCoherent(const WheelPicker& wheel);

// The WHEEL-FRAMES suite; prints its PASS line, throws SmokeFailure.
QCoro::Task<void> testWheelFrameSnapshots(std::stop_token stop);

} // namespace ferrotune
