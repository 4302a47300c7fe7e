#pragma once

// Copies an X server picture into its window step by step on a thread of its
// own, so that a steady motion (a scrolling line of text) wakes neither the
// main thread nor its event loop: each step costs one timed wake of a small
// thread and one small request on Qt's connection.
//
// The main thread hands the motion over with start() once it has checked
// that the picture may be drawn there, and takes it back with stop() the
// moment that may no longer hold (before Qt paints anything over the spot):
// when stop() returns no copy is under way and none follows, and any copy
// already sent lies before whatever Qt sends next on the same connection.
//
// The thread starts with the first motion; while a library load is under
// way it starts once the load ends (starting a thread waits for the load),
// and the motion's first steps wait with it.

#include <QRect>
#include <QRegion>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace ferrotune {

class X11ServerPicture;

class X11PictureStepper {
public:
    struct Step {
        double at = 0;   // uptime, in seconds
        int sourceX = 0; // the picture's column that goes to the target's left edge
    };
    // The first step due after the given uptime; none ends the motion. Runs
    // on the stepping thread: it must not touch the main thread's objects.
    using Plan = std::function<std::optional<Step>(double uptime)>;
    // The uptime now, read on the stepping thread.
    using Uptime = std::function<double()>;

    X11PictureStepper() = default;
    // Stops and ends the thread.
    ~X11PictureStepper();
    X11PictureStepper(const X11PictureStepper&) = delete;
    X11PictureStepper& operator=(const X11PictureStepper&) = delete;

    // Copies picture into target (window pixels) within clip at each step of
    // plan, from now on, in place of any motion before. The picture must
    // outlive the motion: stop() before it goes.
    void start(X11ServerPicture& picture, const QRect& target, const QRegion& clip, Plan plan, Uptime uptime);
    // Ends the motion; see above.
    void stop();

    bool isRunning() const;
    // Copies made since this stepper was made.
    int copyCount() const { return copies_.load(); }
    // The column of the picture last copied in the latest motion; none before
    // its first copy (a motion never reports a column of the one before).
    std::optional<int> lastSourceX() const;

private:
    void run();
    // On the thread that starts motions; under the lock.
    void startThread();

    // Gone with the stepper: a thread start held back for a load is dropped.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    bool threadHeld_ = false;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool ending_ = false;
    // The motion; a new start or a stop bumps the generation.
    unsigned generation_ = 0;
    X11ServerPicture* picture_ = nullptr;
    QRect target_;
    QRegion clip_;
    Plan plan_;
    Uptime uptime_;
    std::optional<int> lastSourceX_;
    std::atomic<int> copies_{0};
};

} // namespace ferrotune
