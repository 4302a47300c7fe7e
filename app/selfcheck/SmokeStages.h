#pragma once

// The stages of the smoke run, in the order the chain runs them. Each
// asserts with require and waits with smokeWaitFor; the first failure is
// thrown and ends the run.

#include <app/selfcheck/SmokeRun.h>

namespace ferrotune {

// Waits for the first catalogue and checks that launching played nothing.
QCoro::Task<void> runLaunchCheck(SmokeRunPtr run);

} // namespace ferrotune
