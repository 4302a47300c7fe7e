// The main thread's holds while a new user uses the program: the session of
// bench/hold-session.sh (the welcome page, an import by keyboard, a wheel
// scroll that plays, three `next` and a seek over MPRIS, pause and play, the
// status menu, slow and fast wheel scrolls, quit) on the test desktop
// against the test source, watched from here by the meter the smoke run's
// hold guard uses (MainThreadHolds.h): a hold is any stretch in which the
// program's main thread is not asleep in its event loop's poll; its own time
// is the stretch less the thread's run-queue wait.
//
// slow_sync_ms:0 runs the program on this machine's disk as it is;
// slow_sync_ms:80 preloads the slow-sync library (bench/slowsync), which
// makes every fsync and fdatasync of the program sleep 80 ms first, as a
// spinning laptop disk or a busy SSD takes.
//
// Reported for the program in use, from the first action after its start to
// the quit (the quit itself not counted): the holds whose own time is over
// 16, 50 and 250 ms, and the longest, named in the label after the action
// before it. Every hold in use over 16 ms is printed to standard error, with
// its ends in seconds of the monotonic clock, so that a profile of the
// program taken with that clock (perf record -k CLOCK_MONOTONIC) shows what
// the main thread did in it. Run
// inside scripts/desktop-session.sh as root (the program gets a mount
// namespace in which the test source's authority is the system's).
// FERROTUNE_HOLD_BENCH_BRIEF=1 runs the session shortly (scripts/bench-check.sh).
//
// The program also runs with the thread watch (bench/threadwatch) preloaded,
// every library load on a thread other than the main one made 100 ms
// longer: reported are the threads the main thread started in use, and how
// many of those it started while another thread loaded a library (each such
// start waits for the load; every one is printed with its callers).
// FERROTUNE_THREAD_WATCH_PRINT=1 prints every start in use.

#include <app/selfcheck/MainThreadHolds.h>
#include <app/selfcheck/SuiteSupport.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune {
namespace {

struct Mark {
    double at = 0;
    QString action;
};

// A thread the main thread started, from the thread watch's report.
struct ThreadStart {
    double at = 0;
    int loadsUnderWay = 0;
    QString callers;
};

struct Session {
    std::vector<Mark> marks;
    std::vector<MainThreadHold> holds;
    std::vector<ThreadStart> starts;
    QString error;
};

std::vector<ThreadStart> readThreadStarts(const QString& path)
{
    std::vector<ThreadStart> starts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return starts;
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const QStringList fields = line.split(QLatin1Char(' '));
        if (fields.size() < 3 || fields[0] != QLatin1String("start")) {
            continue;
        }
        starts.push_back(ThreadStart{fields[1].toDouble(), fields[2].toInt(), fields.mid(3).join(QLatin1Char(' '))});
    }
    return starts;
}

// The session's driver with the meter on the program from its "pid" line on;
// each "mark" line is stamped as it is read.
Session runSession(std::int64_t slowSyncMs)
{
    QProcess driver;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FERROTUNE"), QStringLiteral(FERROTUNE_PROGRAM));
    environment.insert(QStringLiteral("FERROTUNE_TEST_SOURCE"), QStringLiteral(FERROTUNE_TEST_SOURCE));
    if (slowSyncMs > 0) {
        environment.insert(QStringLiteral("FERROTUNE_SLOW_SYNC"), QStringLiteral(FERROTUNE_SLOW_SYNC));
        environment.insert(QStringLiteral("FERROTUNE_SLOW_SYNC_MS"), QString::number(slowSyncMs));
    }
    QTemporaryDir watchFolder;
    const QString watchReport = watchFolder.filePath(QStringLiteral("thread-starts.txt"));
    environment.insert(QStringLiteral("FERROTUNE_THREAD_WATCH_LIBRARY"), QStringLiteral(FERROTUNE_THREAD_WATCH_LIBRARY));
    environment.insert(QStringLiteral("FERROTUNE_THREAD_WATCH"), watchReport);
    environment.insert(QStringLiteral("FERROTUNE_THREAD_WATCH_SLOW_LOAD_MS"), QStringLiteral("100"));
    driver.setProcessEnvironment(environment);
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(QStringLiteral("bash"), {QStringLiteral(FERROTUNE_HOLD_SESSION)});

    Session session;
    std::unique_ptr<MainThreadHoldMeter> meter;
    const auto takeHolds = [&] {
        if (meter) {
            const std::vector<MainThreadHold> ended = meter->takeEnded();
            session.holds.insert(session.holds.end(), ended.begin(), ended.end());
        }
    };
    while (driver.state() != QProcess::NotRunning || driver.canReadLine()) {
        if (!driver.canReadLine() && !driver.waitForReadyRead(200)) {
            takeHolds();
            continue;
        }
        while (driver.canReadLine()) {
            const QString line = QString::fromUtf8(driver.readLine()).trimmed();
            const double at = systemUptime();
            if (line.startsWith(QLatin1String("pid ")) && !meter) {
                const pid_t pid = line.mid(4).toInt();
                meter = std::make_unique<MainThreadHoldMeter>(taskFolder(pid, pid), 0.001);
            } else if (line.startsWith(QLatin1String("mark "))) {
                session.marks.push_back(Mark{at, line.mid(5)});
            } else if (line.startsWith(QLatin1String("error "))) {
                session.error = line.mid(6);
            }
        }
    }
    if (meter) {
        meter->stop();
    }
    takeHolds();
    if (session.error.isEmpty() && (driver.exitStatus() != QProcess::NormalExit || driver.exitCode() != 0)) {
        session.error = QStringLiteral("the session's driver ended with status ") + QString::number(driver.exitCode());
    }
    session.starts = readThreadStarts(watchReport);
    if (session.error.isEmpty() && session.starts.empty()) {
        session.error = QStringLiteral("the thread watch reported no start (is it preloaded?)");
    }
    return session;
}

// The action before a moment; empty before the first.
std::optional<std::size_t> markBefore(const std::vector<Mark>& marks, double at)
{
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < marks.size() && marks[i].at <= at; ++i) {
        found = i;
    }
    return found;
}

QString actionBefore(const std::vector<Mark>& marks, double at)
{
    const std::optional<std::size_t> before = markBefore(marks, at);
    return before ? marks[*before].action : QStringLiteral("start");
}

// In use: after the first action that follows the launch, before the quit.
bool inUse(const std::vector<Mark>& marks, double at)
{
    const std::optional<std::size_t> before = markBefore(marks, at);
    return before && *before >= 1 && marks[*before].action != QLatin1String("quit");
}

void BM_MainThreadHoldsInUse(benchmark::State& state)
{
    // Holds printed with their times, to match with a profile: over 16 ms,
    // or over FERROTUNE_HOLD_PRINT_MS when set.
    const double printAbove = qEnvironmentVariableIsSet("FERROTUNE_HOLD_PRINT_MS")
                                  ? qEnvironmentVariable("FERROTUNE_HOLD_PRINT_MS").toDouble() / 1000
                                  : 0.016;
    for (auto _ : state) {
        const Session session = runSession(state.range(0));
        if (!session.error.isEmpty()) {
            state.SkipWithError(session.error.toUtf8().constData());
            break;
        }
        int over16 = 0;
        int over50 = 0;
        int over250 = 0;
        const MainThreadHold* longest = nullptr;
        for (const MainThreadHold& hold : session.holds) {
            if (!inUse(session.marks, hold.start)) {
                continue;
            }
            const double own = hold.own();
            over16 += own > 0.016 ? 1 : 0;
            over50 += own > 0.050 ? 1 : 0;
            over250 += own > 0.250 ? 1 : 0;
            if (!longest || own > longest->own()) {
                longest = &hold;
            }
            if (own > printAbove) {
                std::fprintf(stderr,
                             "main-hold: %.0f ms own (%.0f ms, %.0f ms run-queue wait) after '%s' seen %s, "
                             "from %.3f to %.3f s of uptime\n",
                             own * 1000, hold.span() * 1000, hold.runQueueWait() * 1000,
                             qPrintable(actionBefore(session.marks, hold.start)), qPrintable(hold.kinds), hold.start,
                             hold.end);
            }
        }
        state.counters["in_use_over_16ms"] = over16;
        state.counters["in_use_over_50ms"] = over50;
        state.counters["in_use_over_250ms"] = over250;
        state.counters["longest_ms"] = longest ? longest->own() * 1000 : 0;

        const bool printStarts = qEnvironmentVariableIsSet("FERROTUNE_THREAD_WATCH_PRINT");
        int startsInUse = 0;
        int startsDuringLoads = 0;
        for (const ThreadStart& start : session.starts) {
            if (!inUse(session.marks, start.at)) {
                continue;
            }
            ++startsInUse;
            startsDuringLoads += start.loadsUnderWay > 0 ? 1 : 0;
            if (start.loadsUnderWay > 0 || printStarts) {
                std::fprintf(stderr, "thread-start: after '%s' at %.3f s of uptime, %d loads under way, from %s\n",
                             qPrintable(actionBefore(session.marks, start.at)), start.at, start.loadsUnderWay,
                             qPrintable(start.callers));
            }
        }
        state.counters["main_thread_starts_in_use"] = startsInUse;
        state.counters["main_thread_starts_during_loads"] = startsDuringLoads;
        if (longest) {
            state.SetLabel(QStringLiteral("longest after '%1'")
                               .arg(actionBefore(session.marks, longest->start))
                               .toStdString());
        }
        state.SetIterationTime(session.marks.empty() ? 0 : systemUptime() - session.marks.front().at);
    }
}
BENCHMARK(BM_MainThreadHoldsInUse)
    ->ArgName("slow_sync_ms")
    ->Arg(0)
    ->Arg(80)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
} // namespace ferrotune
