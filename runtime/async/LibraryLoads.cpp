/*
 * Counts the library loads under way in one shared state and keeps callbacks until the count
 * returns to zero, when the Scope that ends last runs them.
 */
#include <runtime/async/LibraryLoads.h>

#include <runtime/async/Async.h>

#include <mutex>
#include <utility>
#include <vector>

namespace ferrotune::libraryloads {
namespace {

struct Loads {
    std::mutex lock;
    int underway = 0;
    std::vector<std::function<void()>> waiting;
};

Loads& loads()
{
    static Loads shared;
    return shared;
}

} // namespace

Scope::Scope()
{
    Loads& state = loads();
    const std::lock_guard guard(state.lock);
    ++state.underway;
}

Scope::~Scope()
{
    Loads& state = loads();
    std::vector<std::function<void()>> due;
    {
        const std::lock_guard guard(state.lock);
        if (--state.underway == 0) {
            due = std::exchange(state.waiting, {});
        }
    }
    // Run without the lock, since a callback may itself open a Scope or call callWhenDone, which
    // lock the same mutex.
    for (auto& then : due) {
        then();
    }
}

bool callWhenDone(std::function<void()> then)
{
    Loads& state = loads();
    const std::lock_guard guard(state.lock);
    // Checked under the lock that guards the list, so the last load cannot end between this test
    // and the push.
    if (state.underway == 0) {
        return false;
    }
    state.waiting.push_back(std::move(then));
    return true;
}

bool postWhenDone(QThread* thread, std::function<void()> then)
{
    return callWhenDone([thread, then = std::move(then)]() mutable { postToThread(thread, std::move(then)); });
}

} // namespace ferrotune::libraryloads
