#include <runtime/async/SerialQueue.h>

#include <runtime/async/Logging.h>
#include <runtime/support/Precondition.h>

#include <QObject>
#include <QThread>

#include <exception>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ferrotune {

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

class QueueThread final : public QThread {
public:
    QueueThread(QString label, SerialQueue::Priority priority) : label_(std::move(label)), priority_(priority) {}

protected:
    void run() override
    {
        nameCurrentThread(label_);
        if (priority_ == SerialQueue::Priority::utility) {
            // Per-thread on Linux; failing to lower the priority is harmless.
            errno = 0;
            const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
            if (errno == 0) {
                setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), current + utilityNiceIncrement);
            }
        }
        exec();
    }

private:
    const QString label_;
    const SerialQueue::Priority priority_;
};

} // namespace

SerialQueue::SerialQueue(QString label, Priority priority)
    : label_(std::move(label)), thread_(new QueueThread(label_, priority)), context_(new QObject)
{
    context_->moveToThread(thread_);
    thread_->start();
}

SerialQueue::~SerialQueue()
{
    precondition(!isCurrent(), "a serial queue cannot be destroyed by one of its own jobs");
    // Queued last, so it runs after every job queued before it.
    QObject* context = context_;
    QThread* thread = thread_;
    QMetaObject::invokeMethod(
        context,
        [context, thread] {
            delete context;
            thread->quit();
        },
        Qt::QueuedConnection);
    thread_->wait();
    delete thread_;
}

void runQueuedJob(const QString& label, const std::function<void()>& job)
{
    try {
        job();
    } catch (const std::exception& error) {
        qCWarning(lcRuntimeAsync) << "job on" << label << "failed:" << logSafe(QString::fromUtf8(error.what()));
    } catch (...) {
        qCWarning(lcRuntimeAsync) << "job on" << label << "failed";
    }
}

void SerialQueue::async(std::function<void()> job)
{
    QMetaObject::invokeMethod(
        context_,
        [job = std::move(job), label = label_] { runQueuedJob(label, job); },
        Qt::QueuedConnection);
}

void SerialQueue::sync(std::function<void()> job)
{
    precondition(!isCurrent(), "a serial queue cannot wait for itself");
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        context_,
        [&job, &failure] {
            try {
                job();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool SerialQueue::isCurrent() const noexcept { return QThread::currentThread() == thread_; }

} // namespace ferrotune
