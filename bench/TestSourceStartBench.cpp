// The time a start of the smoke run's source service takes until it has
// written its connection file: the smoke run and the self-check tests start
// it many times per test run. Its songs' lengths should not change the cost
// much, since a tone is one short loop encoded once and repeated; compare the
// default songs (three minutes and more) with --tone-seconds 20.

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

namespace {

constexpr int startLimitMs = 60000;

// Seconds from the process start to a connection file that is not empty, or
// a negative number when it did not come.
double startToConnectionFile(const QStringList& extra)
{
    QTemporaryDir folder;
    const QString connection = folder.filePath(QStringLiteral("connection.json"));
    QProcess source;
    source.setStandardOutputFile(QProcess::nullDevice());
    source.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    source.start(QStringLiteral(FERROTUNE_TEST_SOURCE),
                 QStringList{QStringLiteral("--connection-file"), connection} + extra);
    double seconds = -1;
    while (clock.elapsed() < startLimitMs && source.state() != QProcess::NotRunning) {
        if (QFileInfo(connection).size() > 0) {
            seconds = double(clock.nsecsElapsed()) / 1e9;
            break;
        }
        QThread::msleep(5);
    }
    source.terminate();
    if (!source.waitForFinished(10000)) {
        source.kill();
        source.waitForFinished(10000);
    }
    return seconds;
}

void BM_TestSourceStart(benchmark::State& state)
{
    const QStringList extra = state.range(0) > 0
                                  ? QStringList{QStringLiteral("--tone-seconds"), QString::number(state.range(0))}
                                  : QStringList{};
    for (auto _ : state) {
        const double seconds = startToConnectionFile(extra);
        if (seconds < 0) {
            state.SkipWithError("the test source wrote no connection file");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
// 0: the songs' own lengths (180-207 s); 20: every song 20 s.
BENCHMARK(BM_TestSourceStart)->ArgName("tone_seconds")->Arg(0)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
