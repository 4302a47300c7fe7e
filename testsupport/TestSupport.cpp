/*
 * Gives tests a hold on state that belongs to the whole process: its threads, thread pools, event
 * loop, XDG variables and log handler. The waiting helpers process events on the calling thread,
 * so queued work there proceeds meanwhile. The scoped classes take hold in their constructors and
 * let go in their destructors.
 */
#include <testsupport/TestSupport.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QStandardPaths>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

namespace ferrotune::testing {

QSet<QString> threadIds()
{
    // Linux lists one directory per thread here, named by its id; the result is a snapshot.
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}

int threadsNamed(const QByteArray& prefix)
{
    int count = 0;
    for (const QString& task : threadIds()) {
        QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        // A thread may end after it was listed; its file then fails to open and it is not counted.
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith(prefix)) {
            ++count;
        }
    }
    return count;
}

// Shared by pointer with the jobs, because the last one still has to unlock the mutex after the
// destructor of PoolHeld may have seen it end. The mutex guards the counts and the flag.
struct PoolHeld::Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int jobs = 0;
    int running = 0;
    int ended = 0;
    bool open = false;
};

PoolHeld::PoolHeld(QThreadPool& pool, int extraJobs) : gate_(std::make_shared<Gate>())
{
    const int threads = pool.maxThreadCount();
    const int jobs = threads + extraJobs;
    gate_->jobs = jobs;
    for (int job = 0; job < jobs; ++job) {
        pool.start([gate = gate_] {
            std::unique_lock lock(gate->mutex);
            ++gate->running;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->open; });
            ++gate->ended;
            gate->changed.notify_all();
        });
    }
    std::unique_lock lock(gate_->mutex);
    // Only as many jobs as there are threads can run at once. With 4 threads and 2 extra jobs, 6
    // are queued and this waits for 4; waiting for all 6 would never end.
    gate_->changed.wait(lock, [&] { return gate_->running >= threads; });
}

PoolHeld::~PoolHeld()
{
    std::unique_lock lock(gate_->mutex);
    // Jobs still queued find the gate open when they start and pass straight through, so all of
    // them reach the ended count.
    gate_->open = true;
    gate_->changed.notify_all();
    // Not the pool's waitForDone: that ends its threads as well.
    gate_->changed.wait(lock, [&] { return gate_->ended == gate_->jobs; });
}

QtPoolHeld::QtPoolHeld() : PoolHeld(*QThreadPool::globalInstance()) {}

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!predicate()) {
        if (deadline.hasExpired()) {
            // Asked once more, since the events processed last may have made it true just as the
            // time ran out.
            return predicate();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void drainEvents(std::chrono::milliseconds duration)
{
    QDeadlineTimer deadline(duration);
    // The body runs before the deadline is looked at, so a duration of zero still gives one full
    // round.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
    } while (!deadline.hasExpired());
}

IsolatedHome::IsolatedHome()
    : savedConfig_(qgetenv("XDG_CONFIG_HOME")), savedCache_(qgetenv("XDG_CACHE_HOME")),
      savedData_(qgetenv("XDG_DATA_HOME"))
{
    QDir root(dir_.path());
    root.mkpath("config");
    root.mkpath("cache");
    root.mkpath("data");
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
    qputenv("XDG_CACHE_HOME", root.filePath("cache").toUtf8());
    qputenv("XDG_DATA_HOME", root.filePath("data").toUtf8());
}

IsolatedHome::~IsolatedHome()
{
    auto restore = [](const char* name, const QByteArray& value) {
        // A null value means the variable was not set, which differs from set but empty, so it is
        // removed again.
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    };
    restore("XDG_CONFIG_HOME", savedConfig_);
    restore("XDG_CACHE_HOME", savedCache_);
    restore("XDG_DATA_HOME", savedData_);
}

namespace {

// Messages come from every thread that logs.
QMutex& captureMutex()
{
    static QMutex mutex;
    return mutex;
}

void captureMessage(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    const QMutexLocker lock(&captureMutex());
    // The message is kept only here and not passed on to the previous handler. A missing category
    // leaves the line starting with the space.
    LogCapture::messages().append(QString::fromUtf8(context.category ? context.category : "") + QLatin1Char(' ') +
                                  message);
}

} // namespace

LogCapture::LogCapture()
{
    {
        // Released before the handler goes in: the mutex is not recursive, so a message logged by
        // this thread while holding it would block for ever.
        const QMutexLocker lock(&captureMutex());
        messages().clear();
    }
    previous_ = qInstallMessageHandler(&captureMessage);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
}

LogCapture::~LogCapture()
{
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous_);
}

QStringList& LogCapture::messages()
{
    static QStringList captured;
    return captured;
}

QStringList LogCapture::lines()
{
    const QMutexLocker lock(&captureMutex());
    return messages();
}

} // namespace ferrotune::testing
