// Wheel arithmetic per motion tick: building the nine-row frame, projecting
// hidden rows, and a random roll of 180 frames, for reels of 10, 1,000 and
// 10,000 titles.

#include <core/wheel/WheelPhysics.h>

#include <QStringList>

#include <benchmark/benchmark.h>

using namespace ferrotune;

namespace {

QStringList songTitles(std::int64_t count)
{
    QStringList titles;
    titles.reserve(count);
    for (std::int64_t i = 0; i < count; ++i) {
        titles.append(
            QString::asprintf("%02lld Song title %lld", static_cast<long long>(i + 1), static_cast<long long>(i)));
    }
    return titles;
}

// One frame per scroll tick of 7.25 points (29/72 of an 18-point row),
// keeping the highlight as the picker does.
void BM_WheelFrame(benchmark::State& state)
{
    const std::int64_t count = state.range(0);
    const QStringList titles = songTitles(count);
    double position = 0;
    std::optional<std::int64_t> highlight;
    std::int64_t revision = 0;
    for (auto _ : state) {
        position = WheelViewport::normalized(position + 29.0 / 72, count);
        const WheelFrame frame(titles, position, highlight, revision);
        highlight = frame.highlightedIndex;
        benchmark::DoNotOptimize(frame.rows.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Rebuilding the projection with every seventh title hidden, and mapping the
// favourites (every eleventh title) through it.
void BM_WheelProjection(benchmark::State& state)
{
    const std::int64_t count = state.range(0);
    WheelIndexSet excluded;
    WheelIndexSet favorites;
    for (std::int64_t i = 0; i < count; ++i) {
        if (i % 7 == 3) {
            excluded.insert(i);
        }
        if (i % 11 == 5) {
            favorites.insert(i);
        }
    }
    for (auto _ : state) {
        const WheelDisplayProjection projection(count, excluded, true);
        const WheelIndexSet shown = projection.project(favorites);
        benchmark::DoNotOptimize(shown.size());
        benchmark::DoNotOptimize(projection.sourceIndices().data());
    }
    state.SetItemsProcessed(state.iterations());
}

// A random roll to the last title over 0.7 s, drawn as 180 frames.
void BM_WheelRollSteps(benchmark::State& state)
{
    constexpr int steps = 180;
    const std::int64_t count = state.range(0);
    const QStringList titles = songTitles(count);
    double start = 0;
    for (auto _ : state) {
        const WheelRoll roll(start, count - 1, count, 0.7, 0);
        std::optional<std::int64_t> highlight;
        for (int step = 1; step <= steps; ++step) {
            const double position = WheelViewport::normalized(roll.position(roll.duration() * step / steps), count);
            const WheelFrame frame(titles, position, highlight, 0);
            highlight = frame.highlightedIndex;
            benchmark::DoNotOptimize(frame.rows.data());
        }
        if (highlight != roll.targetIndex()) {
            state.SkipWithError("the roll did not end on its row");
        }
        start = WheelViewport::normalized(start + 3.25, count);
    }
    state.SetItemsProcessed(state.iterations() * steps);
}

} // namespace

BENCHMARK(BM_WheelFrame)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_WheelProjection)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WheelRollSteps)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
