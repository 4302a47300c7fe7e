/*
 * Stops the start-up gate, then runs the shutdown steps in array order, skipping empty ones. The
 * state before the stop decides whether the second list runs.
 */
#include <app/shell/ApplicationShutdown.h>

namespace ferrotune {
namespace {

template <std::size_t count>
void runEach(const ShutdownSteps& steps, const std::array<ShutdownStep, count>& order)
{
    for (const ShutdownStep step : order) {
        if (steps.*step) {
            (steps.*step)();
        }
    }
}

} // namespace

ApplicationStartup::State runTermination(ApplicationStartup& gate, const ShutdownSteps& steps)
{
    const ApplicationStartup::State before = gate.stop();
    runEach(steps, unconditionalShutdownSteps);
    // A second call finds the gate stopped and so does not repeat the prepared steps.
    if (before != ApplicationStartup::State::preparing && before != ApplicationStartup::State::ready) {
        return before;
    }
    runEach(steps, preparedShutdownSteps);
    return before;
}

} // namespace ferrotune
