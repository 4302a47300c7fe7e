// How long the main thread is held at a stretch on the way to the first
// sound, each measurement in a process of its own in which libmpv was never
// opened (the panel never showed, as in the self-check modes or a first song
// started over MPRIS):
// - scene 0, the first song: a landing arms the 2-second grace (the
//   preloader prepares the song, the first-playback warm-up starts its
//   silent output), the grace fires and the engine plays the prepared song,
//   until its first audible start;
// - scene 1, scrolling after a landing: the first landing's song is
//   prepared, then the wheel moves on eight times, 120 ms apart (each
//   landing drops the prepared player and prepares the next song), and the
//   last song plays after its grace, until its first audible start.
// Printed per scene: the longest busy stretch of the main thread (its own
// CPU time between two turns of its event loop, at most the stretch's wall
// time; see StallMeter) over the measured span, its longest wall-time gap,
// and the number of CPU clock jumps seen. The goal is one frame at 60 Hz
// (16 ms).

#include "DirectoryServing.h"
#include "RangeServerProcess.h"

#include <app/engine/Playback.h>
#include <app/engine/PlaybackPreloader.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestAudio.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace ferrotune::bench;
using namespace std::chrono_literals;

namespace {

const char* const sceneVariable = "FERROTUNE_FIRST_SOUND_SCENE";
const char* const addressVariable = "FERROTUNE_FIRST_SOUND_ADDRESS";
const char* const figuresLine = "first-sound-stall ";

enum Scene { firstSong = 0, scrollAfterLanding = 1 };

const QString& stallTone()
{
    static const QString path = toneMp3(120, 128);
    return path;
}

QCoro::Task<ResolvedMedia> resolvedAt(QUrl address)
{
    co_return ResolvedMedia{std::move(address), std::nullopt};
}

// The program's engine and preloader, on the null output, as the program
// makes them at start-up.
struct Listening {
    explicit Listening(const QUrl& address)
        : media{address, std::nullopt}, engine(store, nullAudioOutput()),
          preloader([address](const Song&, const std::stop_token&) { return resolvedAt(address); },
                    [] { return makeMediaPlayer(nullAudioOutput()); })
    {
        engine.setPersistSelection(false);
        PlaybackCallbacks callbacks;
        callbacks.onStarted = [this](const SongBookmark&, const std::optional<QUuid>&) { ++started; };
        engine.setCallbacks(callbacks);
    }

    Song song(int index) const
    {
        Song made = makeSong(QStringLiteral("bench"), QStringLiteral("tone%1").arg(index));
        made.durationText = QStringLiteral("2:00");
        return made;
    }

    // A landing on the song: the grace arms.
    void land(const Song& song)
    {
        preloader.prepare(song, provider);
        engine.prepareOutputForCommittedSelection();
    }

    // The grace fired: the prepared song plays.
    void play(const Song& song)
    {
        SongBookmark context(song, makeGroup(QStringLiteral("g")), makeCollection(QStringLiteral("c")), 1, provider);
        engine.play({song}, 0, media, provider, context, std::nullopt, preloader.take(song, provider, media));
    }

    const QString provider = QStringLiteral("bench");
    const ResolvedMedia media;
    InMemoryPreferencesStore store;
    Playback engine;
    PlaybackPreloader preloader;
    int started = 0;
};

// In the child: one scene, its figures printed on a line of their own.
void firstSoundChild(benchmark::State& state)
{
    const int scene = qEnvironmentVariableIntValue(sceneVariable);
    const QUrl address(qEnvironmentVariable(addressVariable));
    for (auto _ : state) {
        Listening listening(address);
        drainEvents(300ms); // the program settles before the user lands
        Song last = listening.song(0);
        if (scene == scrollAfterLanding) {
            listening.land(last);
            if (!waitUntil([&] {
                    const auto* audio = listening.preloader.preparedAudioForTest();
                    return audio && !audio->isPreparing();
                }, 20s)) {
                state.SkipWithError("the first landing's song was not prepared");
                break;
            }
        }
        StallMeter meter;
        if (scene == scrollAfterLanding) {
            for (int step = 1; step <= 8; ++step) {
                last = listening.song(step);
                listening.land(last);
                drainEvents(120ms);
            }
        } else {
            listening.land(last);
        }
        drainEvents(2000ms); // the grace
        listening.play(last);
        if (!waitUntil([&] { return listening.started > 0; }, 20s)) {
            state.SkipWithError("no audible start");
            break;
        }
        state.SetIterationTime(meter.busiestMS() / 1000.0);
        std::printf("%s%.3f %.3f %d\n", figuresLine, meter.busiestMS(), meter.longestMS(), meter.clockJumps());
        std::fflush(stdout);
    }
}

// Registered only in a child started by BM_MainThreadBusyToFirstSound.
[[maybe_unused]] const bool firstSoundChildRegistered = [] {
    if (qEnvironmentVariableIsSet(sceneVariable)) {
        benchmark::RegisterBenchmark("BM_FirstSoundStallChild", firstSoundChild)->UseManualTime()->Iterations(1);
    }
    return true;
}();

struct ChildFigures {
    double busiest = 0;
    double longest = 0;
    int jumps = 0;
};

std::optional<ChildFigures> runChild(int scene, const QUrl& address)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(sceneVariable), QString::number(scene));
    environment.insert(QString::fromLatin1(addressVariable), address.toString());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--benchmark_filter=^BM_FirstSoundStallChild/")});
    if (!child.waitForFinished(90000) || child.exitStatus() != QProcess::NormalExit) {
        child.kill();
        child.waitForFinished();
        return std::nullopt;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith(figuresLine)) {
            const QList<QByteArray> values = line.mid(qsizetype(std::strlen(figuresLine))).split(' ');
            if (values.size() == 3) {
                return ChildFigures{values[0].toDouble(), values[1].toDouble(), values[2].toInt()};
            }
        }
    }
    std::fprintf(stderr, "%s\n", child.readAllStandardError().constData());
    return std::nullopt;
}

// One child process per iteration; range(0) is the scene. The iteration
// time is the longest busy stretch; the counters give its median and worst
// over the iterations, and the longest wall-time gap.
void BM_MainThreadBusyToFirstSound(benchmark::State& state)
{
    if (stallTone().isEmpty()) {
        state.SkipWithError("sox or lame failed");
        return;
    }
    RangeServerProcess server(stallTone());
    if (!server.isRunning()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
        state.SkipWithError("the range server did not start");
        return;
    }
    std::vector<double> busiest;
    double longest = 0;
    int jumps = 0;
    for (auto _ : state) {
        const auto figures = runChild(int(state.range(0)), server.url());
        if (!figures) {
            state.SkipWithError("the child measured nothing");
            break;
        }
        state.SetIterationTime(figures->busiest / 1000.0);
        busiest.push_back(figures->busiest);
        longest = std::max(longest, figures->longest);
        jumps += figures->jumps;
    }
    if (busiest.empty()) {
        return;
    }
    std::sort(busiest.begin(), busiest.end());
    state.counters["busiest_median_ms"] = busiest[busiest.size() / 2];
    state.counters["busiest_worst_ms"] = busiest.back();
    state.counters["longest_gap_ms"] = longest;
    state.counters["cpu_clock_jumps"] = jumps;
}
BENCHMARK(BM_MainThreadBusyToFirstSound)
    ->Arg(firstSong)
    ->Arg(scrollAfterLanding)
    ->ArgName("scene")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
