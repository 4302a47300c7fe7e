/*
 * Runs the wheel suites on the chain and hooks a frame counter into the three live wheels, whose
 * totals build up in the run's shared frames.
 */
#include <app/selfcheck/SmokeStages.h>

#include <app/selfcheck/SuiteSupport.h>
#include <app/selfcheck/WheelFrameChecks.h>
#include <app/selfcheck/WheelScrollChecks.h>
#include <app/shell/AppDelegate.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>

namespace ferrotune {

QCoro::Task<void> runWheelSuites(SmokeRunPtr run)
{
    QCoro::Task<void> frames = testWheelFrameSnapshots(run->stop);
    co_await std::move(frames);
    liveApplication(*run);
    QCoro::Task<void> motion = testDirectionalWheelMotion(harnessWaiter(run->application), run->stop);
    co_await std::move(motion);
    liveApplication(*run);
}

void installFrameRecorder(const SmokeRun& run)
{
    PlayerWindowView& view = liveView(run);
    for (WheelPicker* wheel : {view.groupWheel(), view.collectionWheel(), view.songWheel()}) {
        // The hook outlives this call, so it holds weak pointers to the application and the wheel
        // and shares ownership of the counters. Each mixed frame is also an observed one, so mixed
        // never exceeds observed.
        wheel->onFrameForTest = [application = run.application, weak = QPointer<WheelPicker>(wheel),
                                 counts = run.frames](const WheelFrame&) {
            if (!application || !weak) {
                return;
            }
            ++counts->observed;
            if (!wheelFrameIsCoherent(*weak)) {
                ++counts->mixed;
            }
        };
    }
}

} // namespace ferrotune
