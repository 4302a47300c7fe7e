#pragma once

// Set-up shared by the audio benchmarks: a loopback server answering byte
// ranges of a file, streamed players, and the wait for first audio.

#include <platform/media/MediaPlayer.h>
#include <testsupport/LoopbackServer.h>

#include <QString>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune::bench {

// A plain-HTTP loopback server answering byte ranges of bytes.
std::unique_ptr<testing::LoopbackServer> rangeServer(const QByteArray& bytes,
                                                     testing::responses::RangedOptions options = {});

// The address the range servers' file is fetched from.
QUrl toneAddress(const testing::LoopbackServer& server);

struct ReadyStream {
    std::unique_ptr<MediaPlayer> player;
    std::shared_ptr<MediaItem> item;
};

// A new player with the server's file streamed into it, ready to play; none
// (and the benchmark marked skipped) when the item does not become ready.
std::optional<ReadyStream> readyStream(benchmark::State& state, const testing::LoopbackServer& server);

// Puts makeItem's item into the player, plays it and returns the seconds
// until its time advances; -1 (and the benchmark marked skipped) when it
// does not start. onFirstAudio, when given, runs at the moment the player
// reports the first advance to its time observers.
double secondsToFirstAudio(benchmark::State& state, MediaPlayer& player,
                           const std::function<std::shared_ptr<MediaItem>()>& makeItem,
                           std::shared_ptr<MediaItem>& item, const std::function<void()>& onFirstAudio = {});

// The program opens libmpv when its panel first shows, well before a song can
// be asked for: benchmarks of a first sound do it before they time anything,
// so that whichever runs first does not pay for it alone.
void openMpvFirst();

// Times first audio of the local file in a bare player, once per iteration:
// one player made before the loop (its mpv instance is made in the first
// iteration), or with freshPlayer a new player for each iteration, whose mpv
// instance is made inside the timed open as a new player's is for its first
// item.
void runLocalFirstAudio(benchmark::State& state, const QString& file, bool freshPlayer = false);

// Adds the median and the slowest of the iterations' seconds as counters in
// milliseconds: beside the mean, they tell a steady figure from one spoilt
// by a few slow iterations.
void reportSpread(benchmark::State& state, std::vector<double> seconds);

} // namespace ferrotune::bench
