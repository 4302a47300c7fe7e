// From an address to the first audio frame: a 5-minute 192 kbit/s MP3 played
// through the private streaming scheme from a loopback range server (as fast
// as loopback goes, and paced to about 2 MB/s), and the same file played
// directly for comparison. Counters: the bytes the loader had received and
// the ranged requests it had made when playback started.

#ifdef FERROTUNE_BENCH_HAS_TESTSUPPORT

#include <io/streaming/ProgressiveAudioLoader.h>
#include <platform/media/MediaPlayer.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestAudio.h>
#include <testsupport/TestSupport.h>

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace std::chrono_literals;

namespace {

const QString& longTone()
{
    static const QString path = toneMp3(300, 192);
    return path;
}

// Plays the item from the start and returns the seconds until sound flows.
double secondsToFirstAudio(MediaPlayer& player, const std::function<std::shared_ptr<MediaItem>()>& makeItem,
                           std::shared_ptr<MediaItem>& item)
{
    QElapsedTimer timer;
    timer.start();
    item = makeItem();
    player.replaceCurrentItem(item);
    player.play();
    const bool started = waitUntil(
        [&] { return player.timeControlStatus() == MediaPlayer::TimeControlStatus::playing && player.currentTime() > 0; },
        20s);
    const double seconds = timer.nsecsElapsed() / 1e9;
    return started ? seconds : -1.0;
}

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
    LoopbackServer::Options serverOptions;
    serverOptions.security = LoopbackServer::Security::http;
    LoopbackServer server(serverOptions);
    server.setHandler(responses::rangedBytes(bytes, options));
    auto player = makeMediaPlayer(nullAudioOutput());
    double bytesBeforeStart = 0;
    double requestsBeforeStart = 0;
    for (auto _ : state) {
        std::shared_ptr<MediaItem> item;
        const double seconds = secondsToFirstAudio(
            *player, [&] { return ProgressiveAudioAsset::item(server.url(QStringLiteral("/tone.mp3"))); }, item);
        if (seconds < 0) {
            state.SkipWithError("playback did not start");
            break;
        }
        state.SetIterationTime(seconds);
        const auto snapshot = ProgressiveAudioAsset::transferSnapshot(*item);
        bytesBeforeStart += double(snapshot->receivedBytes);
        requestsBeforeStart += double(snapshot->requests);
        player->pause();
        ProgressiveAudioAsset::cancelLoading(item->asset());
        player->replaceCurrentItem(nullptr);
    }
    state.counters["bytes_before_start"] = benchmark::Counter(bytesBeforeStart, benchmark::Counter::kAvgIterations);
    state.counters["requests_before_start"] =
        benchmark::Counter(requestsBeforeStart, benchmark::Counter::kAvgIterations);
    state.counters["file_bytes"] = double(bytes.size());
}
BENCHMARK(BM_StreamedFirstAudio)->Arg(0)->Arg(1)->ArgName("paced")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FileFirstAudio(benchmark::State& state)
{
    const QString file = longTone();
    if (file.isEmpty()) {
        state.SkipWithError("sox or lame failed");
        return;
    }
    auto player = makeMediaPlayer(nullAudioOutput());
    for (auto _ : state) {
        std::shared_ptr<MediaItem> item;
        const double seconds =
            secondsToFirstAudio(*player, [&] { return MediaItem::create(QUrl::fromLocalFile(file)); }, item);
        if (seconds < 0) {
            state.SkipWithError("playback did not start");
            break;
        }
        state.SetIterationTime(seconds);
        player->pause();
        player->replaceCurrentItem(nullptr);
    }
}
BENCHMARK(BM_FileFirstAudio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

#endif
