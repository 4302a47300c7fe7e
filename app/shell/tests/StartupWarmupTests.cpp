// The start-up's background warm-up. In an executable of its own: the
// threads it starts are the process's, made once, by whatever comes first.

#include <app/shell/StartupWarmup.h>
#include <platform/media/MediaPlayer.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

namespace ferrotune {
namespace {

TEST(StartupWarmup, InTheBackgroundStartsTheStreamingThreadAndRunsTheCallersWorkOnAWorker)
{
    std::atomic<bool> ran = false;
    std::atomic<bool> onMain = true;
    warmUpInBackground([&] {
        onMain = QThread::currentThread() == qApp->thread();
        ran = true;
    });
    ASSERT_TRUE(testing::waitUntil([&] { return ran.load(); }));
    EXPECT_FALSE(onMain.load());
    // The streaming loaders' serial queue, "app.ferrotune.progressive-audio".
    EXPECT_TRUE(testing::waitUntil([] { return testing::threadsNamed("ogressive-audio") == 1; }));
    EXPECT_EQ(QThreadPool::globalInstance()->expiryTimeout(), -1) << "the pool's threads are kept";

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
