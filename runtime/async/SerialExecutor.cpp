/*
 * Jobs wait in a shared Queue that one pool job at a time drains, which keeps them in order
 * although successive drains may use different threads. The first push into an idle queue starts
 * the drain, later ones only append, and the drain ends once it finds the queue empty. sync()
 * builds on async(), blocking on a promise that the queued job fulfils.
 */
#include <runtime/async/SerialExecutor.h>

#include <runtime/async/SerialQueue.h>
#include <runtime/async/WorkPool.h>
#include <runtime/support/Precondition.h>

#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>

namespace ferrotune {

struct SerialExecutor::Queue : std::enable_shared_from_this<Queue> {
    Queue(QString label, QThreadPool* pool) : label(std::move(label)), pool(pool) {}

    void push(std::function<void()> job)
    {
        {
            const std::lock_guard guard(lock);
            jobs.push_back(std::move(job));
            if (draining) {
                return;
            }
            draining = true;
        }
        // One pool job drains the queue at a time: it holds the queue, so a
        // dropped executor's jobs still run.
        pool->start([self = shared_from_this()] { self->drain(); });
    }

    void drain()
    {
        for (;;) {
            std::function<void()> job;
            {
                const std::lock_guard guard(lock);
                // Emptiness is tested and draining cleared under one lock: a push either lands
                // before and is taken by this loop, or comes after and starts a new drain, so no
                // job is left stranded.
                if (jobs.empty()) {
                    draining = false;
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            current.store(QThread::currentThread());
            runQueuedJob(label, job);
            current.store(nullptr);
        }
    }

    const QString label;
    QThreadPool* const pool;
    std::mutex lock;
    std::deque<std::function<void()>> jobs;
    bool draining = false;
    // The thread running one of the jobs, while it runs.
    std::atomic<QThread*> current{nullptr};
};

SerialExecutor::SerialExecutor(QString label, QThreadPool* pool)
    : queue_(std::make_shared<Queue>(std::move(label), pool ? pool : &workPool()))
{
}

SerialExecutor::~SerialExecutor() = default;

const QString& SerialExecutor::label() const noexcept
{
    return queue_->label;
}

void SerialExecutor::async(std::function<void()> job)
{
    queue_->push(std::move(job));
}

void SerialExecutor::sync(const std::function<void()>& job)
{
    // The queued job could not begin until the calling job returned, so the wait would never end.
    precondition(!isCurrent(), "a serial executor cannot wait for itself");
    // The job holds the promise: it may still be inside set_value() when
    // the wait below returns.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::exception_ptr failure;
    // Capturing job and failure by reference works because this call stays blocked until
    // set_value(), after which the lambda touches neither.
    async([done, &job, &failure] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        done->set_value();
    });
    finished.wait();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool SerialExecutor::isCurrent() const noexcept
{
    return queue_->current.load() == QThread::currentThread();
}

} // namespace ferrotune
