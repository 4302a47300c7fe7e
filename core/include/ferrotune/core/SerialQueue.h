#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ferrotune {

// A dedicated worker thread that runs jobs one at a time, in the order they
// were queued. Destroying the queue runs every job queued before, then ends
// the thread.
class SerialQueue {
public:
    enum class Priority { normal, utility };

    explicit SerialQueue(QString label, Priority priority = Priority::normal);
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    ~SerialQueue();

    const QString& label() const noexcept { return label_; }

    // Queues the job and returns at once. A job that throws is logged; the
    // queue goes on.
    void async(std::function<void()> job);
    // Queues the job and waits until it has run, so every job queued before
    // it has run too. Must not be called from a job of this queue.
    void sync(std::function<void()> job);

    // True on the queue's own thread.
    bool isCurrent() const noexcept { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run(Priority priority);

    QString label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace ferrotune
