// 1,000 callers waiting on one shared task: the cost of waiting, delivering
// and cancelling, per caller.

#include <runtime/support/Clock.h>
#include <runtime/async/SharedTask.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <vector>

using namespace ferrotune;

namespace {

// The task and the token are taken by value, so the coroutine keeps its own copies across the
// wait; delivered is a reference and has to outlive the waiters.
QCoro::Task<void> waitOne(SharedTask<int> task, std::stop_token stop, int& delivered)
{
    try {
        // The right side is evaluated first, so delivered is read after the wait resumes and what
        // other waiters added meanwhile is kept.
        delivered += co_await waitForSharedTask(task, stop);
    } catch (const CancellationError&) {
    }
}

void drain()
{
    // Handling one event can post another, so a single pass might not reach the last resumption.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void BM_SharedTaskWaiters(benchmark::State& state)
{
    const int waiters = static_cast<int>(state.range(0));
    const bool cancelHalf = state.range(1) != 0;
    for (auto _ : state) {
        ManualClock clock;
        ManualScheduler scheduler(clock);
        auto shared = SharedTask<int>::start([&](std::stop_token stop) -> QCoro::Task<int> {
            co_await sleepFor(1.0, stop, &scheduler);
            co_return 1;
        });
        int delivered = 0;
        std::vector<std::stop_source> sources(static_cast<std::size_t>(waiters));
        std::vector<QCoro::Task<void>> tasks;
        tasks.reserve(sources.size());
        for (auto& source : sources) {
            tasks.push_back(waitOne(shared, source.get_token(), delivered));
        }
        if (cancelHalf) {
            // Stops the even indexes before the clock moves, while the shared sleep is still
            // pending. Of 1,000 waiters 500 remain; of 5, stopping 0, 2 and 4 leaves 2, which is
            // also waiters / 2.
            for (std::size_t i = 0; i < sources.size(); i += 2) {
                sources[i].request_stop();
            }
        }
        scheduler.advance(1.0);
        drain();
        benchmark::DoNotOptimize(delivered);
        if (delivered != (cancelHalf ? waiters / 2 : waiters)) {
            state.SkipWithError("not every waiter was delivered");
        }
    }
    // Cancelled callers count as items too.
    state.SetItemsProcessed(state.iterations() * waiters);
}

} // namespace

BENCHMARK(BM_SharedTaskWaiters)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMicrosecond);
