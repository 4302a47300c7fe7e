// The program's own pool beside Qt's: painting hands the parts of a large
// fill to Qt's pool and waits for them, so the program's work must never
// stand in their way.

#include <runtime/async/SerialExecutor.h>
#include <runtime/async/WorkPool.h>

#include <testsupport/TestSupport.h>

#include <QImage>
#include <QThread>
#include <QPainter>
#include <QProcess>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace ferrotune {
namespace {

using namespace std::chrono_literals;

// A translucent fill over a page of the panel's size, on a thread of its
// own; the future is ready once it is drawn.
std::future<void> paintAPage()
{
    return std::async(std::launch::async, [] {
        QImage page(250, 132, QImage::Format_ARGB32_Premultiplied);
        page.fill(Qt::white);
        QPainter painter(&page);
        painter.fillRect(page.rect(), QColor(10, 20, 30, 100));
    });
}

TEST(WorkPool, PaintingGoesOnWhileEveryThreadOfTheProgramsPoolIsBusy)
{
    QThreadPool& work = workPool();
    ASSERT_NE(&work, QThreadPool::globalInstance());
    EXPECT_GE(work.maxThreadCount(), 1);

    // Every thread of the program's pool busy, and more waiting behind.
    std::future<void> painted;
    bool drawn = false;
    {
        testing::PoolHeld busy(work, 2);
        painted = paintAPage();
        drawn = painted.wait_for(20s) == std::future_status::ready;
    }
    EXPECT_TRUE(drawn) << "the paint waited for the program's work";
    painted.wait();

    // The fill does go through Qt's pool: held there, it waits (what the
    // part above would meet if the program's work went to Qt's pool).
    std::future<void> waiting;
    {
        testing::QtPoolHeld held;
        waiting = paintAPage();
        EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
    }
    waiting.wait();
}

TEST(WorkPool, AnExecutorWithoutAPoolRunsItsJobsWhileQtsPoolIsBusy)
{
    SerialExecutor executor(QStringLiteral("app.ferrotune.test"));
    const testing::QtPoolHeld held;
    const QFuture<bool> ran = executor.run([] { return !QThreadPool::globalInstance()->contains(QThread::currentThread()); });
    ASSERT_TRUE(testing::waitUntil([&] { return ran.isFinished(); }, 20s));
    EXPECT_TRUE(ran.result());
}

// The application object's end waits for the program's pool, as it does for
// Qt's: a job handed over just before the end (a last write) ends while
// what it uses is still there.
TEST(WorkPool, TheApplicationObjectsEndWaitsForItsJobs)
{
    QProcess child;
    child.start(QStringLiteral(FERROTUNE_WORK_POOL_END_CHILD), {});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(child.readAllStandardOutput().trimmed(), QByteArray("the job had ended"));
}

} // namespace
} // namespace ferrotune
