#include <app/shell/StartupWarmup.h>

#include <io/artwork/ArtworkLoader.h>
#include <io/streaming/ProgressiveAudioLoader.h>
#include <platform/media/MediaPlayer.h>
#include <runtime/async/LibraryLoads.h>
#include <runtime/async/WorkPool.h>

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <memory>

namespace ferrotune {
namespace {

void runNext(const std::shared_ptr<std::deque<StartupWarmup::Step>>& steps, const QPointer<QObject>& context)
{
    if (steps->empty() || !context) {
        return;
    }
    QTimer::singleShot(0, context.data(), [steps, context] {
        StartupWarmup::Step step = std::move(steps->front());
        steps->pop_front();
        if (step) {
            step();
        }
        runNext(steps, context);
    });
}

// Jobs that each wait, for a while at most, until all have arrived.
class Together {
public:
    explicit Together(int count) : left_(count) {}

    void arriveAndWait(std::chrono::milliseconds longest)
    {
        std::unique_lock lock(mutex_);
        if (--left_ <= 0) {
            all_.notify_all();
            return;
        }
        all_.wait_for(lock, longest, [this] { return left_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_;
    int left_;
};

} // namespace

void StartupWarmup::run(std::vector<Step> steps, QObject* context)
{
    auto queue = std::make_shared<std::deque<Step>>(std::make_move_iterator(steps.begin()),
                                                    std::make_move_iterator(steps.end()));
    runNext(queue, QPointer<QObject>(context));
}

void renderOffscreen(QWidget& widget)
{
    widget.ensurePolished();
    static_cast<void>(widget.grab());
}

void warmUpInBackground(std::function<void()> alsoOnWorker)
{
    QThreadPool& work = workPool();
    QThreadPool* painting = QThreadPool::globalInstance();
    for (QThreadPool* pool : {&work, painting}) {
        pool->setExpiryTimeout(-1);
    }
    work.start([&work, painting, alsoOnWorker = std::move(alsoOnWorker)] {
        // The threads first, before this job loads anything: the rest of
        // the program's pool, and every thread of Qt's pool, which painting
        // on the main thread hands its parts of large fills to. Each job
        // holds its thread until all of its pool have one, or a second has
        // passed (a long job of the program's own may keep a thread
        // meanwhile, and none is kept waiting for long).
        const auto startAll = [](QThreadPool& pool, int count) {
            const auto together = std::make_shared<Together>(count);
            for (int job = 0; job < count; ++job) {
                pool.start([together] { together->arriveAndWait(std::chrono::seconds(1)); });
            }
        };
        startAll(work, work.maxThreadCount() - 1);
        startAll(*painting, painting->maxThreadCount());
        ProgressiveAudioLoader::prepareWorker();
        prepareMediaWorkers();
        {
            // TLS's back ends and libraries, and the image plugins: the
            // program holds back the threads it would start meanwhile.
            libraryloads::Scope loading;
            if (QSslSocket::supportsSsl()) {
                static_cast<void>(QSslConfiguration::defaultConfiguration());
            }
            ArtworkLoader::prepareDecoding();
        }
        if (alsoOnWorker) {
            alsoOnWorker();
        }
    });
}

} // namespace ferrotune
