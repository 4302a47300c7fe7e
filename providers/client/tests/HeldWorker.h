#pragma once

// A worker for the site client whose jobs wait until the test runs them, each
// on a thread of its own, or drops them unrun (all that are left when it
// goes).

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrotune::sitetests {

class HeldWorker {
public:
    HeldWorker() = default;
    HeldWorker(const HeldWorker&) = delete;
    HeldWorker& operator=(const HeldWorker&) = delete;

    std::function<void(std::function<void()>)> worker()
    {
        return [jobs = jobs_](std::function<void()> job) {
            const std::lock_guard guard(jobs->lock);
            jobs->held.push_back(std::move(job));
        };
    }

    std::size_t pending() const
    {
        const std::lock_guard guard(jobs_->lock);
        return jobs_->held.size();
    }

    // Runs the held job at that index on a new thread, and destroys it there;
    // returns the thread it ran on.
    std::thread::id run(std::size_t index = 0)
    {
        std::function<void()> job;
        {
            const std::lock_guard guard(jobs_->lock);
            job = std::move(jobs_->held.at(index));
            jobs_->held.erase(jobs_->held.begin() + std::ptrdiff_t(index));
        }
        std::thread::id ranOn;
        std::thread thread([&ranOn, job = std::move(job)]() mutable {
            ranOn = std::this_thread::get_id();
            job();
            job = nullptr;
        });
        thread.join();
        return ranOn;
    }

    // Destroys every held job unrun.
    void drop()
    {
        std::vector<std::function<void()>> dropped;
        const std::lock_guard guard(jobs_->lock);
        dropped.swap(jobs_->held);
    }

    ~HeldWorker() { drop(); }

private:
    // Shared with the workers handed out, which may outlive this.
    struct Jobs {
        std::mutex lock;
        std::vector<std::function<void()>> held;
    };
    std::shared_ptr<Jobs> jobs_ = std::make_shared<Jobs>();
};

} // namespace ferrotune::sitetests
