// Streaming through the private scheme from a loopback range server.
// - From an address to the first audio frame: a 5-minute 192 kbit/s MP3 (as
//   fast as loopback goes, and paced to about 2 MB/s), and the same file
//   opened locally for comparison, in the same run; streamed with the
//   player's start-up forward buffer of 5, 10 or 30 seconds, or none (the
//   library's own read-ahead from the start); unpaced also from a server in
//   a process of its own. Counters: the bytes the loader had received and
//   the ranged requests it had made when the player reported the first
//   audio, beside the file's size; the process's page faults until then;
//   the median and slowest start.
// - How fast a minute of media plays at eight times real time (media seconds
//   per wall second; 8 when the stream keeps up).
// - How soon playback resumes after a far seek into bytes not loaded yet.

#include "AudioBench.h"
#include "RangeServerProcess.h"

#include <io/streaming/ProgressiveAudioLoader.h>
#include <platform/media/MediaPlayer.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestAudio.h>
#include <testsupport/TestSupport.h>

#include <QElapsedTimer>
#include <QFileInfo>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace ferrotune::bench;
using namespace std::chrono_literals;

namespace {

const QString& longTone()
{
    static const QString path = toneMp3(300, 192);
    return path;
}

// The process's minor page faults so far: fresh memory the first time it is
// touched (a start that gets fresh pages for the player's 10 MiB probe buffer
// pays a few thousand of them).
long minorPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Streams the server's file into a player with the given start-up buffer
// once per iteration, timing its first audio; the counters hold the bytes
// and requests the loader had made when the player reported that audio.
void runStreamedFirstAudio(benchmark::State& state, const QUrl& address, double startBuffer, qsizetype fileBytes)
{
    openMpvFirst();
    MediaPlayerOptions playerOptions = nullAudioOutput();
    playerOptions.streamStartForwardBuffer = startBuffer;
    auto player = makeMediaPlayer(playerOptions);
    double bytesBeforeStart = 0;
    double requestsBeforeStart = 0;
    std::vector<double> times;
    double faultsBeforeStart = 0;
    for (auto _ : state) {
        std::shared_ptr<MediaItem> item;
        std::optional<ProgressiveAudioTransferSnapshot> snapshot;
        const long faultsBefore = minorPageFaults();
        const double seconds = secondsToFirstAudio(
            state, *player, [&] { return ProgressiveAudioAsset::item(address); }, item,
            [&] {
                snapshot = ProgressiveAudioAsset::transferSnapshot(*item);
                faultsBeforeStart += double(minorPageFaults() - faultsBefore);
            });
        if (seconds < 0) {
            break;
        }
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        bytesBeforeStart += double(snapshot->receivedBytes);
        requestsBeforeStart += double(snapshot->requests);
        player->pause();
        ProgressiveAudioAsset::cancelLoading(item->asset());
        player->replaceCurrentItem(nullptr);
    }
    state.counters["bytes_before_start"] = benchmark::Counter(bytesBeforeStart, benchmark::Counter::kAvgIterations);
    state.counters["requests_before_start"] =
        benchmark::Counter(requestsBeforeStart, benchmark::Counter::kAvgIterations);
    state.counters["file_bytes"] = double(fileBytes);
    state.counters["page_faults_before_start"] =
        benchmark::Counter(faultsBeforeStart, benchmark::Counter::kAvgIterations);
    reportSpread(state, std::move(times));
}

// range(0) 1: paced; range(1): the player's start-up buffer in seconds (0:
// none). The server runs on this process's main thread, beside the player.
void BM_StreamedFirstAudio(benchmark::State& state)
{
    const QString file = longTone();
    if (file.isEmpty()) {
        state.SkipWithError("sox or lame failed");
        return;
    }
    const QByteArray bytes = readFileBytes(file);
    responses::RangedOptions options;
    if (state.range(0) > 0) {
        options.chunkBytes = 16384; // every 8 ms: about 2 MB/s
        options.interval = 8ms;
    }
    const auto server = rangeServer(bytes, options);
    runStreamedFirstAudio(state, toneAddress(*server), double(state.range(1)), bytes.size());
}
BENCHMARK(BM_StreamedFirstAudio)
    ->ArgsProduct({{0, 1}, {0, 5, 10, 30}})
    ->ArgNames({"paced", "start_buffer_s"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// Unpaced, from a server in a process of its own, as a real server is: its
// copies of the file do not hold up this process's main thread, where the
// player handles its events. range(0): the start-up buffer in seconds.
void BM_StreamedFirstAudioServerApart(benchmark::State& state)
{
    const QString file = longTone();
    if (file.isEmpty()) {
        state.SkipWithError("sox or lame failed");
        return;
    }
    RangeServerProcess server(file);
    if (!server.isRunning()) {
        state.SkipWithError(server.error().toUtf8().constData());
        return;
    }
    runStreamedFirstAudio(state, server.url(), double(state.range(0)), QFileInfo(file).size());
}
BENCHMARK(BM_StreamedFirstAudioServerApart)
    ->Arg(0)
    ->Arg(10)
    ->ArgName("start_buffer_s")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_FileFirstAudio(benchmark::State& state) { runLocalFirstAudio(state, longTone()); }
BENCHMARK(BM_FileFirstAudio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StreamedPlaybackRate(benchmark::State& state)
{
    const QString file = toneMp3(60);
    if (file.isEmpty()) {
        state.SkipWithError("sox or lame failed");
        return;
    }
    const auto server = rangeServer(readFileBytes(file));
    double mediaPerSecond = 0;
    for (auto _ : state) {
        const auto stream = readyStream(state, *server);
        if (!stream) {
            break;
        }
        const auto& [player, item] = *stream;
        ItemEvents events(*item);
        QElapsedTimer wall;
        wall.start();
        player->playImmediately(8.0);
        if (!waitUntil([&] { return events.playedToEnd > 0 || !events.failures.empty(); }, 120s) ||
            !events.failures.empty()) {
            state.SkipWithError("playback did not reach the end");
            break;
        }
        const double seconds = wall.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        mediaPerSecond += item->duration() / seconds;
    }
    state.counters["media_s_per_s"] = benchmark::Counter(mediaPerSecond, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StreamedPlaybackRate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_StreamedFarSeekResume(benchmark::State& state)
{
    const QString file = toneMp3(60);
    if (file.isEmpty()) {
        state.SkipWithError("sox or lame failed");
        return;
    }
    // About six times real time, so the far seek lands where nothing is loaded.
    const auto server = rangeServer(readFileBytes(file), {.chunkBytes = 16384, .interval = 100ms});
    for (auto _ : state) {
        const auto stream = readyStream(state, *server);
        if (!stream) {
            break;
        }
        const auto& [player, item] = *stream;
        QElapsedTimer wall;
        wall.start();
        player->seekExact(50.0, [](bool) {});
        player->play();
        if (!waitUntil([&] { return player->currentTime() > 50.05; }, 60s)) {
            state.SkipWithError("playback did not resume");
            break;
        }
        state.SetIterationTime(wall.nsecsElapsed() / 1e9);
        ProgressiveAudioAsset::cancelLoading(item->asset());
    }
}
BENCHMARK(BM_StreamedFarSeekResume)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
