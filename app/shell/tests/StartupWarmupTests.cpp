// The start-up's background warm-up. In an executable of its own: the
// threads it starts are the process's, made once, by whatever comes first.

#include <app/shell/StartupWarmup.h>
#include <platform/media/MediaPlayer.h>
#include <runtime/async/WorkPool.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <unistd.h>

namespace ferrotune {
namespace {

TEST(StartupWarmup, InTheBackgroundStartsTheStreamingThreadAndRunsTheCallersWorkOnAWorker)
{
    std::atomic<bool> ran = false;
    std::atomic<bool> onTheProgramsPool = false;
    warmUpInBackground([&] {
        onTheProgramsPool = workPool().contains(QThread::currentThread());
        ran = true;
    });
    ASSERT_TRUE(testing::waitUntil([&] { return ran.load(); }));
    EXPECT_TRUE(onTheProgramsPool.load());
    // The streaming loaders' serial queue, "app.ferrotune.progressive-audio".
    EXPECT_TRUE(testing::waitUntil([] { return testing::threadsNamed("ogressive-audio") == 1; }));
    // Both pools' threads are kept, and all of them started: Qt's, which
    // painting hands the parts of large fills to, and the program's.
    for (QThreadPool* pool : {&workPool(), QThreadPool::globalInstance()}) {
        EXPECT_EQ(pool->expiryTimeout(), -1) << "the pool's threads are kept";
        // Not waitForDone: that ends the pool's threads.
        ASSERT_TRUE(testing::waitUntil([pool] { return pool->activeThreadCount() == 0; }));
    }
    const QSet<QString> started = testing::threadIds();
    for (QThreadPool* pool : {&workPool(), QThreadPool::globalInstance()}) {
        // A job on every thread of the pool at once: each one's thread.
        std::mutex mutex;
        QSet<QString> ran;
        std::atomic<int> arrived = 0;
        const int threads = pool->maxThreadCount();
        for (int job = 0; job < threads; ++job) {
            pool->start([&] {
                {
                    const std::lock_guard lock(mutex);
                    ran.insert(QString::number(gettid()));
                }
                ++arrived;
                while (arrived.load() < threads) {
                    QThread::yieldCurrentThread();
                }
            });
        }
        ASSERT_TRUE(testing::waitUntil([pool] { return pool->activeThreadCount() == 0; }));
        EXPECT_EQ(ran.size(), threads);
        EXPECT_TRUE(started.contains(ran)) << "a pool started a thread after the warm-up";
    }

    // What it loaded for the program: TLS's back end and the image plugins.
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("tls/libqopensslbackend.so"));
    EXPECT_TRUE(mapped.contains("imageformats/libqjpeg.so"));

    // The media players' workers are there already: asked for here, none
    // is started.
    const qsizetype threads = testing::threadIds().size();
    prepareMediaWorkers();
    EXPECT_EQ(testing::threadIds().size(), threads);
}

} // namespace
} // namespace ferrotune
