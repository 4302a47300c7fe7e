#include <ferrotune/core/SerialQueue.h>

#include <ferrotune/core/Precondition.h>

#include <QLoggingCategory>

#include <exception>
#include <future>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ferrotune {

Q_LOGGING_CATEGORY(lcSerialQueue, "app.ferrotune.serial-queue")

namespace {

// Background work that may be slow but should not compete with the
// interface: the thread gets a higher nice value.
constexpr int utilityNiceIncrement = 5;

void nameCurrentThread(const QString& label)
{
    // The kernel keeps at most 15 bytes of a thread name: keep the label's end,
    // which is its most specific part.
    QByteArray name = label.toUtf8();
    if (name.size() > 15) {
        name = name.right(15);
    }
    pthread_setname_np(pthread_self(), name.constData());
}

} // namespace

SerialQueue::SerialQueue(QString label, Priority priority) : label_(std::move(label))
{
    thread_ = std::thread([this, priority] { run(priority); });
}

SerialQueue::~SerialQueue()
{
    precondition(!isCurrent(), "a serial queue cannot be destroyed by one of its own jobs");
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::async(std::function<void()> job)
{
    {
        std::lock_guard guard(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialQueue::sync(std::function<void()> job)
{
    precondition(!isCurrent(), "a serial queue cannot wait for itself");
    std::promise<void> done;
    auto finished = done.get_future();
    async([&job, &done] {
        try {
            job();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

void SerialQueue::run(Priority priority)
{
    nameCurrentThread(label_);
    if (priority == Priority::utility) {
        // Per-thread on Linux; failing to lower the priority is harmless.
        errno = 0;
        const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        if (errno == 0) {
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), current + utilityNiceIncrement);
        }
    }
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock guard(mutex_);
            wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return; // stopping, and everything queued has run
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (const std::exception& error) {
            qCWarning(lcSerialQueue) << "job on" << label_ << "failed:" << error.what();
        } catch (...) {
            qCWarning(lcSerialQueue) << "job on" << label_ << "failed";
        }
    }
}

} // namespace ferrotune
