#pragma once

#include <QString>

#include <functional>

class QObject;
class QThread;

namespace ferrotune {

// A dedicated worker thread that runs jobs one at a time, in the order they
// were queued. The thread runs a Qt event loop, so objects that need one
// (network access, timers) can live on it: create them in a job, parented
// to context(), or delete them before the queue goes. Destroying the queue
// runs every job queued before, then ends the thread.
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
    bool isCurrent() const noexcept;

    // An object living on the queue's thread for as long as the queue runs:
    // the context of connections and the parent of objects made on the queue.
    QObject* context() const noexcept { return context_; }

private:
    QString label_;
    QThread* thread_;
    QObject* context_;
};

// Runs one job of a queue labelled label; what it throws is logged (its
// text with addresses made safe) and goes no further.
void runQueuedJob(const QString& label, const std::function<void()>& job);

} // namespace ferrotune
