// The audio engine on the null output with a loopback range server in a
// process of its own:
// - the time from a request to the first audible start, cold (the address is
//   opened on request, libmpv already open as after the panel first showed)
//   and through a prepared player (prepared as during the 2-second grace),
//   next to a plain local file opened by a bare player; and for the first
//   song of a run, each in a new process;
// - the CPU time the whole process spends per second while a 128 kbit/s song
//   plays and while it is paused, with the number of the engine's own timer
//   callbacks per second.

#include "AudioBench.h"
#include "RangeServerProcess.h"

#include <app/engine/Playback.h>
#include <app/engine/PreparedAudio.h>
#include <platform/media/MpvLibrary.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestAudio.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace ferrotune::bench;
using namespace std::chrono_literals;

namespace {

const QString& benchTone()
{
    static const QString path = toneMp3(120, 128);
    return path;
}

// The Qt scheduler, counting the callbacks it runs.
class CountingScheduler final : public Scheduler {
public:
    TimerId schedule(double delay, std::function<void()> callback) override
    {
        return inner_.schedule(delay, [this, callback = std::move(callback)] {
            ++fired;
            callback();
        });
    }
    void cancel(TimerId id) override { inner_.cancel(id); }

    std::int64_t fired = 0;

private:
    QtScheduler inner_;
};

// The bench tone served from another process; none (and the benchmark
// marked skipped) when the server does not start.
std::unique_ptr<RangeServerProcess> toneServer(benchmark::State& state)
{
    auto server = std::make_unique<RangeServerProcess>(benchTone());
    if (!server->isRunning()) {
        std::fprintf(stderr, "%s\n", qPrintable(server->error()));
        state.SkipWithError("the range server did not start");
        return nullptr;
    }
    return server;
}

// The times to the first start and the server's requests after each request.
struct StartFigures {
    void add(benchmark::State& state, double seconds, int requestsAfterRequest)
    {
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        requests += requestsAfterRequest;
    }

    void report(benchmark::State& state)
    {
        state.counters["requests_after_request"] = benchmark::Counter(requests, benchmark::Counter::kAvgIterations);
        reportSpread(state, std::move(times));
    }

    std::vector<double> times;
    double requests = 0;
};

struct EngineRig {
    EngineRig(CountingScheduler& scheduler, QUrl address) : address(std::move(address))
    {
        // The device is awake: a song was heard before.
        auto warmup = std::make_unique<FirstPlaybackWarmup>([](std::function<void(bool)> done) { done(false); },
                                                            [] {}, scheduler);
        warmup->end(true);
        engine = std::make_unique<Playback>(store, [] { return makeMediaPlayer(nullAudioOutput()); },
                                            std::move(warmup), Clock::system(), scheduler, Playback::Options{});
        PlaybackCallbacks callbacks;
        callbacks.onStarted = [this](const SongBookmark&, const std::optional<QUuid>&) { ++started; };
        engine->setCallbacks(callbacks);
        song = makeSong(QStringLiteral("bench"), QStringLiteral("tone"));
        song.durationText = QStringLiteral("2:00");
    }

    QUrl url() const { return address; }

    void play(std::unique_ptr<PreparedAudio> prepared = nullptr)
    {
        SongBookmark context(song, makeGroup(QStringLiteral("g")), makeCollection(QStringLiteral("c")), 1,
                             QStringLiteral("bench"));
        engine->play({song}, 0, ResolvedMedia{url(), std::nullopt}, QStringLiteral("bench"), context, std::nullopt,
                     std::move(prepared));
    }

    InMemoryPreferencesStore store;
    QUrl address;
    std::unique_ptr<Playback> engine;
    Song song;
    int started = 0;
};

// range(0) 1: the song was prepared as during the grace; 0: cold, the
// address opened on request. range(1) 1: one engine for every request, each
// made while the song before it is paused, as for every song after the first
// of a run (the engine's player made its mpv instance for that first song);
// 0: a new engine for each request, whose player makes its mpv instance then.
// For a new engine, range(2) 0: the request comes as soon as the engine is
// made (and the one before it ended); 1: 300 ms later, as for a program's
// engine, made at start-up, that has settled before the user asks for a song;
// range(3) 1: with its player's instance made ahead, in those 300 ms, as the
// program's engine does when its panel first shows.
void BM_EngineRequestToAudibleStart(benchmark::State& state)
{
    if (benchTone().isEmpty()) {
        state.SkipWithError("sox or lame failed");
        return;
    }
    const bool preloaded = state.range(0) > 0;
    const bool runningEngine = state.range(1) > 0;
    const bool settled = state.range(2) > 0;
    const bool madeAhead = state.range(3) > 0;
    const auto server = toneServer(state);
    if (!server) {
        return;
    }
    // The program opens libmpv when its panel first shows, well before a song
    // can be asked for.
    prepareMediaPlayers();
    loadMpvLibrary();
    CountingScheduler scheduler;
    std::unique_ptr<EngineRig> running;
    if (runningEngine) {
        running = std::make_unique<EngineRig>(scheduler, server->url());
        running->play();
        if (!waitUntil([&] { return running->started > 0; }, 20s)) {
            state.SkipWithError("no audible start of the first song");
            return;
        }
    }
    StartFigures figures;
    for (auto _ : state) {
        std::unique_ptr<EngineRig> fresh;
        if (running) {
            running->engine->pauseTransport();
            drainEvents(100ms);
        } else {
            fresh = std::make_unique<EngineRig>(scheduler, server->url());
            if (madeAhead) {
                fresh->engine->preparePlayer();
            }
            if (settled) {
                drainEvents(300ms);
            }
        }
        EngineRig& rig = running ? *running : *fresh;
        rig.started = 0;
        std::unique_ptr<PreparedAudio> prepared;
        if (preloaded) {
            prepared = std::make_unique<PreparedAudio>(ResolvedMedia{rig.url(), std::nullopt}, 15,
                                                       makeMediaPlayer(nullAudioOutput()));
            if (!waitUntil([&] { return !prepared->isPreparing(); }, 10s)) {
                state.SkipWithError("the preparation did not finish");
                break;
            }
        }
        const int requests = server->requestCount();
        QElapsedTimer timer;
        timer.start();
        rig.play(std::move(prepared));
        if (!waitUntil([&] { return rig.started > 0; }, 20s)) {
            state.SkipWithError("no audible start");
            break;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        figures.add(state, seconds, server->requestCount() - requests);
    }
    figures.report(state);
}
BENCHMARK(BM_EngineRequestToAudibleStart)
    ->Args({0, 0, 0, 0})
    ->Args({0, 0, 1, 0})
    ->Args({0, 0, 1, 1})
    ->Args({1, 0, 0, 0})
    ->Args({0, 1, 0, 0})
    ->Args({1, 1, 0, 0})
    ->ArgNames({"preloaded", "running", "settled", "ahead"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

// The yardstick of the cold start: the same file opened from disk by a bare
// player, until its time advances. range(0) 1: one player for every open (as
// for a running engine); 0: a new player for each open, which makes its mpv
// instance then (as a new engine's player does).
void BM_PlainFileOpenToAudio(benchmark::State& state)
{
    runLocalFirstAudio(state, benchTone(), state.range(0) == 0);
}
BENCHMARK(BM_PlainFileOpenToAudio)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("running")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

// The first song of a run: each measurement in a process of its own (this
// executable again, running only the child benchmark below), so that nothing
// of an earlier song is left: neither an mpv instance nor the memory a first
// open touches (mpv zeroes a fixed 10 MiB buffer to probe each file; the
// first time in a process, every page of it is a page fault, which an open
// in a process that opened files before often finds touched already).
const char* const firstSongKindVariable = "FERROTUNE_FIRST_SONG_KIND";
const char* const firstSongAddressVariable = "FERROTUNE_FIRST_SONG_ADDRESS";
const char* const firstSongFileVariable = "FERROTUNE_FIRST_SONG_FILE";
const char* const firstSongLine = "first-song-seconds ";

enum FirstSongKind { engineOnRequest = 0, engineMadeAhead = 1, plainFile = 2 };

// In the child: libmpv opened and the engine (or a bare player) made 300 ms
// before the request, as in a program whose panel has shown; the time to the
// first audible start (first audio for the bare player) is printed on a line
// of its own.
void firstSongChild(benchmark::State& state)
{
    const int kind = qEnvironmentVariableIntValue(firstSongKindVariable);
    const QUrl address(qEnvironmentVariable(firstSongAddressVariable));
    const QString file = qEnvironmentVariable(firstSongFileVariable);
    openMpvFirst();
    CountingScheduler scheduler;
    for (auto _ : state) {
        double seconds = -1;
        if (kind == plainFile) {
            auto player = makeMediaPlayer(nullAudioOutput());
            drainEvents(300ms);
            std::shared_ptr<MediaItem> item;
            seconds = secondsToFirstAudio(
                state, *player, [&] { return MediaItem::create(QUrl::fromLocalFile(file)); }, item);
        } else {
            EngineRig rig(scheduler, address);
            if (kind == engineMadeAhead) {
                rig.engine->preparePlayer();
            }
            drainEvents(300ms);
            QElapsedTimer timer;
            timer.start();
            rig.play();
            if (waitUntil([&] { return rig.started > 0; }, 20s)) {
                seconds = double(timer.nsecsElapsed()) / 1e9;
            } else {
                state.SkipWithError("no audible start");
            }
        }
        if (seconds < 0) {
            break;
        }
        state.SetIterationTime(seconds);
        std::printf("%s%.9f\n", firstSongLine, seconds);
        std::fflush(stdout);
    }
}

// Registered only in a child started by BM_FirstSongOfARun.
[[maybe_unused]] const bool firstSongChildRegistered = [] {
    if (qEnvironmentVariableIsSet(firstSongKindVariable)) {
        benchmark::RegisterBenchmark("BM_FirstSongChild", firstSongChild)->UseManualTime()->Iterations(1);
    }
    return true;
}();

// One child process per iteration. range(0) 0: the engine's player makes
// its mpv instance on the request; 1: it made it ahead (the program's engine
// does when its panel first shows); 2: the yardstick, the same file opened
// from disk by a bare player (its instance made for the open).
void BM_FirstSongOfARun(benchmark::State& state)
{
    if (benchTone().isEmpty()) {
        state.SkipWithError("sox or lame failed");
        return;
    }
    const auto server = toneServer(state);
    if (!server) {
        return;
    }
    StartFigures figures;
    for (auto _ : state) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(firstSongKindVariable), QString::number(state.range(0)));
        environment.insert(QString::fromLatin1(firstSongAddressVariable), server->url().toString());
        environment.insert(QString::fromLatin1(firstSongFileVariable), benchTone());
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        const int requests = server->requestCount();
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--benchmark_filter=^BM_FirstSongChild/")});
        if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit) {
            child.kill();
            child.waitForFinished();
            state.SkipWithError("the child did not finish");
            break;
        }
        double seconds = -1;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith(firstSongLine)) {
                seconds = line.mid(qsizetype(std::strlen(firstSongLine))).toDouble();
            }
        }
        if (!(seconds > 0)) {
            std::fprintf(stderr, "%s\n", child.readAllStandardError().constData());
            state.SkipWithError("the child measured nothing");
            break;
        }
        figures.add(state, seconds, server->requestCount() - requests);
    }
    figures.report(state);
}
BENCHMARK(BM_FirstSongOfARun)
    ->Arg(engineOnRequest)
    ->Arg(engineMadeAhead)
    ->Arg(plainFile)
    ->ArgName("kind")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void BM_EngineCpuPerSecond(benchmark::State& state)
{
    if (benchTone().isEmpty()) {
        state.SkipWithError("sox or lame failed");
        return;
    }
    const bool paused = state.range(0) > 0;
    const auto server = toneServer(state);
    if (!server) {
        return;
    }
    CountingScheduler scheduler;
    EngineRig rig(scheduler, server->url());
    rig.play();
    if (!waitUntil([&] { return rig.started > 0; }, 20s)) {
        state.SkipWithError("no audible start");
        return;
    }
    drainEvents(500ms); // past the fade-in
    if (paused) {
        rig.engine->pauseTransport();
        drainEvents(300ms);
    }
    double cpu = 0;
    double wall = 0;
    std::int64_t fired = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        const std::int64_t firedBefore = scheduler.fired;
        QElapsedTimer timer;
        timer.start();
        // A blocking wait: the event loop sleeps until something wakes it.
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        cpu += processCpuSeconds() - cpuBefore;
        wall += seconds;
        fired += scheduler.fired - firedBefore;
    }
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["engine_timer_callbacks_per_s"] = double(fired) / wall;
}
BENCHMARK(BM_EngineCpuPerSecond)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("paused")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

