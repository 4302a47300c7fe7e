#pragma once

// Real players watched on manual time: real time and manual time move
// together, events for a step and then the scheduler by as much.

#include <runtime/support/Clock.h>

#include <chrono>
#include <functional>

namespace ferrotune::testing {

void tickAlong(ManualScheduler& scheduler, std::chrono::milliseconds step = std::chrono::milliseconds(10));
// Ticks along until predicate() holds; false after timeout of real time.
bool runAlong(ManualScheduler& scheduler, const std::function<bool()>& predicate,
              std::chrono::milliseconds timeout = std::chrono::seconds(15));

} // namespace ferrotune::testing
