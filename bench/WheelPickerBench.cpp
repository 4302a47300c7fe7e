// One reel per motion tick: the frame and paint snapshot built by
// renderVisibleRows() and one paint of the frame into an image, for reels of
// 10, 1,000 and 10,000 titles. Two drives: a random roll stepped frame by
// frame (the first step of a motion tick), and wheel notches applied by the
// real 1/60 s motion tick on virtual time. Reports the 95th percentile of a
// tick and the heap allocations per tick once warm.

#include <app/views/wheel/WheelPicker.h>

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

#if !defined(__SANITIZE_ADDRESS__)
namespace {
std::atomic<std::uint64_t> allocationCount{0};
}

// Counts every heap allocation of the process, Qt's own included: malloc,
// calloc and realloc are taken over here and handed to the C library's
// allocator (operator new allocates through malloc).
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

void* malloc(std::size_t size) noexcept
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) noexcept
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
}

static std::uint64_t allocations()
{
    return allocationCount.load(std::memory_order_relaxed);
}
#else
static std::uint64_t allocations()
{
    return 0;
}
#endif

using namespace ferrotune;

namespace {

QStringList benchTitles(std::int64_t count)
{
    QStringList titles;
    titles.reserve(count);
    for (std::int64_t i = 0; i < count; ++i) {
        titles.append(QStringLiteral("%1 第%2首 Song title").arg(i + 1, 2, 10, QLatin1Char('0')).arg(i));
    }
    return titles;
}

struct Reel {
    ManualClock clock;
    ManualScheduler scheduler{clock};
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    WheelPicker picker{QStringLiteral("歌曲"), WheelEnvironment{&clock, &scheduler, &appearance, {}}};
    QImage image{QSize(92, 54) * 2, QImage::Format_ARGB32_Premultiplied};
    // The frame's painter stays open, as a window's is given to a paint:
    // what a tick allocates is the reel's own doing.
    QPainter painter;

    explicit Reel(std::int64_t count)
    {
        picker.resize(92, 54);
        // Its window made, as a reel's in the panel is once shown: the
        // reel's screen is then known without a search.
        picker.winId();
        image.setDevicePixelRatio(2);
        painter.begin(&image);
        WheelIndexSet favorites;
        WheelIndexSet excluded;
        for (std::int64_t i = 0; i < count; i += 7) {
            favorites.insert(i);
        }
        for (std::int64_t i = 3; i < count; i += 11) {
            excluded.insert(i);
        }
        picker.configure(benchTitles(count), 0, favorites, excluded);
    }

    void paint()
    {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRectF(0, 0, 92, 54), QColor(Qt::transparent));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        picker.paintReel(painter);
    }
};

struct Allocations {
    std::uint64_t render = 0;
    std::uint64_t paint = 0;
    std::int64_t ticks = 0;
};

void report(benchmark::State& state, std::vector<double>& ticks, const Allocations* allocated)
{
    if (ticks.empty()) {
        return;
    }
    std::sort(ticks.begin(), ticks.end());
    state.counters["p95_us"] = ticks[static_cast<std::size_t>(0.95 * static_cast<double>(ticks.size() - 1))];
    state.counters["median_us"] = ticks[ticks.size() / 2];
    if (allocated && allocated->ticks > 0) {
        const auto perTick = [&](std::uint64_t count) {
            return static_cast<double>(count) / static_cast<double>(allocated->ticks);
        };
        state.counters["render_allocs_per_tick"] = perTick(allocated->render);
        state.counters["paint_allocs_per_tick"] = perTick(allocated->paint);
    }
}

// A roll across the reel, one frame per 1/60 s, rendered and painted. The
// first 240 ticks warm the caches and are not counted for allocations.
void BM_WheelRollTick(benchmark::State& state)
{
    Reel reel(state.range(0));
    const auto count = static_cast<std::int64_t>(reel.picker.displayValues().size());
    const WheelRoll roll(0, count / 2, count, 3.0, 40);
    std::vector<double> ticks;
    ticks.reserve(1 << 20);
    double elapsed = 0;
    std::int64_t warm = 0;
    Allocations allocated;
    for (auto _ : state) {
        elapsed = elapsed >= roll.duration() ? 0 : elapsed + 1.0 / 60;
        const std::uint64_t before = allocations();
        const auto start = std::chrono::steady_clock::now();
        reel.picker.renderRoll(roll, elapsed);
        const std::uint64_t rendered = allocations();
        reel.paint();
        const auto end = std::chrono::steady_clock::now();
        if (++warm > 240) {
            allocated.render += rendered - before;
            allocated.paint += allocations() - rendered;
            ++allocated.ticks;
        }
        if (ticks.size() < ticks.capacity()) {
            ticks.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    report(state, ticks, &allocated);
}

// Wheel notches every 0.1 s, applied by the picker's own motion ticks.
void BM_WheelScrollTick(benchmark::State& state)
{
    Reel reel(state.range(0));
    std::vector<double> ticks;
    ticks.reserve(1 << 20);
    std::int64_t tick = 0;
    for (auto _ : state) {
        if (tick % 6 == 0) {
            reel.picker.handleScrollInput(ScrollSample::pointsPerLine, false, {}, {}, std::nullopt);
        }
        ++tick;
        const auto start = std::chrono::steady_clock::now();
        reel.scheduler.advance(1.0 / 60);
        reel.paint();
        const auto end = std::chrono::steady_clock::now();
        if (ticks.size() < ticks.capacity()) {
            ticks.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    report(state, ticks, nullptr);
}

BENCHMARK(BM_WheelRollTick)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WheelScrollTick)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
