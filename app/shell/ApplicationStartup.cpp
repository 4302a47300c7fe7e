/*
 * Delays the runtime preparation behind a small state machine. The deferred body and
 * prepareIfScheduled both lead to runPreparation, and whichever comes first moves the state on, so
 * the other finds nothing to do.
 */
#include <app/shell/ApplicationStartup.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace ferrotune {

std::shared_ptr<ApplicationStartup> ApplicationStartup::create()
{
    // std::make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<ApplicationStartup>(new ApplicationStartup());
}

void ApplicationStartup::start(const std::function<void()>& installEntry, const Enqueue& enqueue,
                               std::function<void()> prepare)
{
    if (state_ != State::idle) {
        return;
    }
    // The state and prepare_ are set before installEntry runs, so an entry that opens the panel at
    // once can already call prepareIfScheduled.
    state_ = State::scheduled;
    prepare_ = std::move(prepare);
    if (installEntry) {
        installEntry();
    }
    enqueue([weakGate = weak_from_this()] {
        const auto gate = weakGate.lock();
        if (gate && gate->state_ == State::scheduled) {
            gate->runPreparation();
        }
    });
}

bool ApplicationStartup::prepareIfScheduled()
{
    if (state_ == State::scheduled) {
        runPreparation();
    }
    return state_ == State::ready;
}

ApplicationStartup::State ApplicationStartup::stop()
{
    const State before = state_;
    state_ = State::stopped;
    return before;
}

void ApplicationStartup::runPreparation()
{
    state_ = State::preparing;
    if (prepare_) {
        prepare_();
    }
    // If prepare_ itself led to stop(), the state is now stopped and must stay so; setting ready
    // unconditionally would revive the gate.
    if (state_ == State::preparing) {
        state_ = State::ready;
    }
}

void ApplicationStartup::afterInitialUpdate(Body body)
{
    QTimer::singleShot(0, QCoreApplication::instance(), [body = std::move(body)]() mutable {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(body), Qt::QueuedConnection);
    });
}

const char* toRaw(ApplicationStartup::State state)
{
    switch (state) {
    case ApplicationStartup::State::idle:
        return "idle";
    case ApplicationStartup::State::scheduled:
        return "scheduled";
    case ApplicationStartup::State::preparing:
        return "preparing";
    case ApplicationStartup::State::ready:
        return "ready";
    case ApplicationStartup::State::stopped:
        return "stopped";
    }
    return "idle";
}

} // namespace ferrotune
