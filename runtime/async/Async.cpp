/*
 * A sleep ends by posting the coroutine's resumption to the event loop of the thread that
 * suspended it; the timer and the stop request race for that through one shared ResumeOnce. A
 * network wait instead lets abort() finish the reply and checks the token afterwards. TaskHandle
 * gives each task a stop source and a running flag of its own, so a replaced task can finish late
 * without disturbing its successor.
 */
#include <runtime/async/Async.h>
#include <runtime/async/Logging.h>
#include <runtime/async/WorkPool.h>
#include <runtime/support/Clock.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <QCoro/QCoroNetworkReply>

namespace ferrotune {

bool isCancellation(const std::exception_ptr& error) noexcept
{
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

void postToThread(QThread* thread, std::function<void()> fn)
{
    QObject* context = thread ? QAbstractEventDispatcher::instance(thread) : nullptr;
    if (!context) {
        context = QCoreApplication::instance();
    }
    // Without an application object there is no loop to queue on, so fn runs inside this call.
    if (!context) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

void warmUpWorkerPool()
{
    // A job that does nothing: it runs on a waiting thread when there is
    // one, and otherwise starts the thread the next job will find.
    workPool().start([] {});
}

ResumeOnce::ResumeOnce(std::coroutine_handle<> handle) : handle_(handle), thread_(QThread::currentThread()) {}

bool ResumeOnce::fire()
{
    // The exchange lets exactly one caller see false, even when a timer and a stop request fire
    // together on two threads; resuming the handle twice would be undefined behaviour.
    if (fired_.exchange(true)) {
        return false;
    }
    postToThread(thread_, [handle = handle_] { handle.resume(); });
    return true;
}

namespace {

// Suspends until a timer or a stop request, whichever comes first.
class SleepAwaiter {
public:
    SleepAwaiter(double seconds, std::stop_token stop, Scheduler& scheduler)
        : seconds_(seconds), stop_(std::move(stop)), scheduler_(scheduler)
    {
    }

    bool await_ready() const noexcept { return stop_.stop_requested(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        resume_ = std::make_shared<ResumeOnce>(handle);
        timer_ = scheduler_.schedule(seconds_, [resume = resume_] { resume->fire(); });
        // If stop was requested after await_ready, this constructor runs the callback at once,
        // inside await_suspend. That works because fire() queues the resumption instead of
        // resuming here.
        onStop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
            stop_, std::function<void()>([resume = resume_] { resume->fire(); }));
    }

    void await_resume()
    {
        // Destroying the callback waits for one still running on another thread. The timer is
        // cancelled next, since after a stop it may still be pending.
        onStop_.reset();
        if (timer_) {
            scheduler_.cancel(*timer_);
        }
        throwIfCancelled(stop_);
    }

private:
    double seconds_;
    std::stop_token stop_;
    Scheduler& scheduler_;
    std::shared_ptr<ResumeOnce> resume_;
    std::optional<Scheduler::TimerId> timer_;
    std::unique_ptr<std::stop_callback<std::function<void()>>> onStop_;
};

} // namespace

QCoro::Task<void> sleepFor(double seconds, std::stop_token stop, Scheduler* scheduler)
{
    co_await SleepAwaiter(sanitizedDelay(seconds), std::move(stop), scheduler ? *scheduler : Scheduler::qt());
}

QCoro::Task<void> awaitReply(QNetworkReply* reply, std::stop_token stop)
{
    QPointer<QNetworkReply> guard(reply);
    std::stop_callback abortOnStop(stop, [guard] {
        // Abort on the reply's own thread; the finished signal then ends the wait.
        QMetaObject::invokeMethod(
            guard.data(),
            [guard] {
                if (guard && guard->isRunning()) {
                    guard->abort();
                }
            },
            Qt::QueuedConnection);
    });
    if (!reply->isFinished()) {
        co_await reply;
    }
    // An aborted reply ends the wait just as a completed one does, so the token decides; a reply
    // that completed normally also throws if stop was requested by now.
    throwIfCancelled(stop);
}

TaskHandle::~TaskHandle() { cancel(); }

void TaskHandle::start(Factory factory)
{
    cancel();
    source_ = std::stop_source{};
    // The coroutine keeps its own pointer to this flag, so a cancelled task that ends late clears
    // the old flag, not the one isRunning() reads.
    running_ = std::make_shared<std::atomic<bool>>(true);
    // The factory lives as long as its task: a capturing lambda coroutine keeps
    // its captures in the lambda object, not in the coroutine frame.
    auto keptFactory = std::make_shared<Factory>(std::move(factory));
    // The lambda captures nothing: its parameters move into the coroutine frame, while the lambda
    // object itself is gone after this statement.
    [](std::shared_ptr<Factory> factory, std::stop_token stop,
       std::shared_ptr<std::atomic<bool>> running) -> QCoro::Task<void> {
        try {
            co_await (*factory)(std::move(stop));
        } catch (const CancellationError&) {
        } catch (const std::exception& error) {
            qCWarning(lcRuntimeAsync) << "task ended with an error:" << logSafe(QString::fromUtf8(error.what()));
        } catch (...) {
            qCWarning(lcRuntimeAsync, "task ended with an unknown error");
        }
        running->store(false);
    }(std::move(keptFactory), source_.get_token(), running_);
}

void TaskHandle::cancel()
{
    if (source_.stop_possible()) {
        source_.request_stop();
    }
    // An idle handle has no stop state, so cancelling it again does nothing.
    source_ = std::stop_source{std::nostopstate};
    running_.reset();
}

bool TaskHandle::isRunning() const { return running_ && running_->load(); }

} // namespace ferrotune
