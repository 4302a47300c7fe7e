/*
 * Serves audio bytes over loopback HTTP, makes players that stream them or play a local file, and
 * measures how long playback takes to start. A timed run goes through secondsToFirstAudio, which
 * waits for the player's time to move; runLocalFirstAudio repeats it per iteration and hands the
 * collected seconds to reportSpread. Failures mark the benchmark state as skipped and come back as
 * nullopt or a negative time, so a caller has to stop on either.
 */
#include "AudioBench.h"

#include <io/streaming/ProgressiveAudioLoader.h>
#include <platform/media/MpvLibrary.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestAudio.h>
#include <testsupport/TestSupport.h>

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>

namespace ferrotune::bench {

using namespace ferrotune::testing;
using namespace std::chrono_literals;

std::unique_ptr<LoopbackServer> rangeServer(const QByteArray& bytes, responses::RangedOptions options)
{
    LoopbackServer::Options serverOptions;
    serverOptions.security = LoopbackServer::Security::http;
    auto server = std::make_unique<LoopbackServer>(serverOptions);
    server->setHandler(responses::rangedBytes(bytes, std::move(options)));
    return server;
}

QUrl toneAddress(const LoopbackServer& server) { return server.url(QStringLiteral("/tone.mp3")); }

std::optional<ReadyStream> readyStream(benchmark::State& state, const LoopbackServer& server)
{
    ReadyStream stream{makeMediaPlayer(nullAudioOutput()), ProgressiveAudioAsset::item(toneAddress(server))};
    stream.player->replaceCurrentItem(stream.item);
    if (!waitUntil([&] { return stream.item->status() == MediaItem::Status::readyToPlay; }, 20s)) {
        state.SkipWithError("the item did not become ready");
        return std::nullopt;
    }
    return stream;
}

double secondsToFirstAudio(benchmark::State& state, MediaPlayer& player,
                           const std::function<std::shared_ptr<MediaItem>()>& makeItem,
                           std::shared_ptr<MediaItem>& item, const std::function<void()>& onFirstAudio)
{
    bool reported = false;
    // A long interval: only the call at the moment time starts moving counts.
    const auto observer = player.addPeriodicTimeObserver(60.0, [&](double seconds) {
        if (seconds > 0 && !reported) {
            reported = true;
            if (onFirstAudio) {
                onFirstAudio();
            }
        }
    });
    QElapsedTimer timer;
    timer.start();
    // The timer is already running, so creating the item counts towards the result. It is stored
    // through the caller's reference, which lets the caller go on using it after the return.
    item = makeItem();
    player.replaceCurrentItem(item);
    player.play();
    const bool started = waitUntil(
        [&] { return player.timeControlStatus() == MediaPlayer::TimeControlStatus::playing && player.currentTime() > 0; },
        20s);
    // Read before the wait below, so time spent waiting for the observer's report is not counted.
    const double seconds = timer.nsecsElapsed() / 1e9;
    // currentTime() may be seen moving before the observer has been called; this wait makes a
    // successful return mean that the observer has fired.
    if (started && !waitUntil([&] { return reported; }, 20s)) {
        state.SkipWithError("the player did not report its first audio");
        return -1.0;
    }
    player.removeTimeObserver(observer);
    if (!started) {
        state.SkipWithError("playback did not start");
        return -1.0;
    }
    return seconds;
}

void openMpvFirst()
{
    prepareMediaPlayers();
    loadMpvLibrary();
}

void runLocalFirstAudio(benchmark::State& state, const QString& file, bool freshPlayer)
{
    if (file.isEmpty()) {
        state.SkipWithError("sox or lame failed");
        return;
    }
    openMpvFirst();
    std::unique_ptr<MediaPlayer> player;
    std::vector<double> times;
    for (auto _ : state) {
        // Without freshPlayer only the first iteration makes a player. With it, the old player is
        // destroyed before its successor is made; both steps lie outside the measured time.
        if (!player || freshPlayer) {
            player.reset();
            player = makeMediaPlayer(nullAudioOutput());
        }
        std::shared_ptr<MediaItem> item;
        const double seconds =
            secondsToFirstAudio(state, *player, [&] { return MediaItem::create(QUrl::fromLocalFile(file)); }, item);
        if (seconds < 0) {
            break;
        }
        // Google Benchmark uses this figure as the iteration's time only when the benchmark is
        // registered with UseManualTime.
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        player->pause();
        // A reused player starts the next iteration without an item instead of still holding the
        // last one.
        player->replaceCurrentItem(nullptr);
    }
    reportSpread(state, std::move(times));
}

void reportSpread(benchmark::State& state, std::vector<double> seconds)
{
    if (seconds.empty()) {
        return;
    }
    std::sort(seconds.begin(), seconds.end());
    // Sorted times of 10, 20, 30 and 50 ms give middle 2 and a median of (20 + 30) / 2 = 25 ms;
    // with three times middle is 1, the centre one.
    const std::size_t middle = seconds.size() / 2;
    const double median =
        seconds.size() % 2 == 1 ? seconds[middle] : (seconds[middle - 1] + seconds[middle]) / 2.0;
    state.counters["median_ms"] = median * 1e3;
    state.counters["slowest_ms"] = seconds.back() * 1e3;
}

} // namespace ferrotune::bench
