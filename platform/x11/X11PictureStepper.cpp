/*
 * Runs one motion at a time on a worker thread that sleeps between steps. start() and stop() swap
 * the motion under the mutex and bump the generation, which is how a sleeping run() notices that
 * its step is out of date. The worker gives the mutex up only while it waits, so plan, uptime and
 * copy all run with it held.
 */
#include <platform/x11/X11PictureStepper.h>

#include <platform/x11/X11ServerPicture.h>

#include <runtime/async/LibraryLoads.h>

#include <QThread>

#include <chrono>
#include <cmath>
#include <utility>

namespace ferrotune {

X11PictureStepper::~X11PictureStepper()
{
    // Dropped first, so that a held-back thread start that comes later returns before it touches
    // this object.
    alive_.reset();
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
        picture_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void X11PictureStepper::start(X11ServerPicture& picture, const QRect& target, const QRegion& clip, Plan plan,
                              Uptime uptime)
{
    {
        const std::lock_guard lock(mutex_);
        ++generation_;
        picture_ = &picture;
        target_ = target;
        clip_ = clip;
        plan_ = std::move(plan);
        uptime_ = std::move(uptime);
        // Cleared with the new motion, so no column of the previous one is reported.
        lastSourceX_.reset();
        startThread();
    }
    wake_.notify_all();
}

void X11PictureStepper::startThread()
{
    if (thread_.joinable() || threadHeld_) {
        return;
    }
    // A true result means the start is held until the load ends. The callback then calls
    // startThread() again, which asks anew in case another load is under way.
    threadHeld_ = libraryloads::postWhenDone(QThread::currentThread(), [this, alive = std::weak_ptr<char>(alive_)] {
        if (!alive.lock()) {
            return;
        }
        const std::lock_guard lock(mutex_);
        threadHeld_ = false;
        startThread();
    });
    if (!threadHeld_) {
        thread_ = std::thread([this] { run(); });
    }
}

void X11PictureStepper::stop()
{
    {
        // Taking the lock waits for a copy under way; the thread drops it
        // only between copies.
        const std::lock_guard lock(mutex_);
        if (!picture_) {
            return;
        }
        ++generation_;
        picture_ = nullptr;
        plan_ = nullptr;
        uptime_ = nullptr;
    }
    wake_.notify_all();
}

bool X11PictureStepper::isRunning() const
{
    const std::lock_guard lock(mutex_);
    return picture_ != nullptr;
}

std::optional<int> X11PictureStepper::lastSourceX() const
{
    const std::lock_guard lock(mutex_);
    return lastSourceX_;
}

void X11PictureStepper::run()
{
    std::unique_lock lock(mutex_);
    while (!ending_) {
        if (!picture_) {
            wake_.wait(lock, [this] { return ending_ || picture_; });
            continue;
        }
        const unsigned generation = generation_;
        const double now = uptime_();
        const std::optional<Step> step = plan_(now);
        // A step at infinity has no due time to wait for, so it ends the motion like no step.
        if (!step || !std::isfinite(step->at)) {
            // The motion is over: nothing to do until the next start.
            wake_.wait(lock, [this, generation] { return ending_ || generation_ != generation; });
            continue;
        }
        // Sleep until the step on the steady clock the uptime is read from,
        // unless the motion changes meanwhile.
        const auto due =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(step->at - now, 0.0));
        if (wake_.wait_until(lock, due, [this, generation] { return ending_ || generation_ != generation; })) {
            continue;
        }
        picture_->copyTo(QPoint(step->sourceX, 0), target_, clip_);
        lastSourceX_ = step->sourceX;
        copies_.fetch_add(1);
    }
}

} // namespace ferrotune
