#pragma once

// The stages of the smoke run, in the order the chain runs them. Each
// asserts with require and waits with smokeWaitFor; the first failure is
// thrown and ends the run.

#include <app/selfcheck/SmokeRun.h>

namespace ferrotune {

// Waits for the first catalogue and checks that launching played nothing.
QCoro::Task<void> runLaunchCheck(SmokeRunPtr run);

// The scrolling title on a detached title field.
void runMarqueeStage(const SmokeRun& run);
// A detached 10,000-row wheel: nine pooled rows, the styled-title cache, one
// timer for a long roll, and a cancelled roll that never completes. Keeps the
// wheel for the scroll input stage.
QCoro::Task<void> runVirtualWheelStage(SmokeRunPtr run);

// Trackpad input on the detached wheel: coalesced touch, native momentum
// ignored, one commit per landing.
QCoro::Task<void> runScrollInputStage(SmokeRunPtr run);
// The live controls: no needless redraws, play follows the command model,
// and a pending collection load keeps the header until new input drops it.
QCoro::Task<void> runControlStabilityStage(SmokeRunPtr run);

} // namespace ferrotune
