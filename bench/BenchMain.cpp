// Entry point of the benchmark executable: a Qt application object (for event
// loops and timers) and Google Benchmark's runner.

#include <platform/process/ProcessHeap.h>

#include <QApplication>

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    // The program's heap, so that starts and streams are measured as it
    // runs them.
    ferrotune::returnLargeFreedBlocksToSystem();
    // Widgets (the wheel benchmarks) need the GUI application, offscreen
    // unless a platform is set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
