#include <runtime/async/Async.h>
#include <runtime/support/Clock.h>
#include <testsupport/TestSupport.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace ferrotune;
using ferrotune::testing::runTask;

namespace {

struct Flag {
    bool done = false;
    bool cancelled = false;
};

QCoro::Task<void> sleepAndRecord(double seconds, std::stop_token stop, Flag& flag, Scheduler* scheduler = nullptr)
{
    try {
        co_await sleepFor(seconds, stop, scheduler);
    } catch (const CancellationError&) {
        flag.cancelled = true;
    }
    flag.done = true;
}

} // namespace

TEST(Async, CancelledLongSleepEndsWithinOneEventLoopTurn)
{
    std::stop_source source;
    Flag flag;
    auto task = sleepAndRecord(10.0, source.get_token(), flag);
    ferrotune::testing::drainEvents(std::chrono::milliseconds(50));
    ASSERT_FALSE(flag.done);

    source.request_stop();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(flag.done);
    EXPECT_TRUE(flag.cancelled);
}

TEST(Async, SleepOnVirtualTimeWakesOnlyWhenDue)
{
    ManualClock clock;
    ManualScheduler scheduler(clock);
    Flag flag;
    std::stop_source source;
    auto task = sleepAndRecord(5.0, source.get_token(), flag, &scheduler);

    scheduler.advance(4.9);
    ferrotune::testing::drainEvents();
    EXPECT_FALSE(flag.done);

    scheduler.advance(0.1);
    ferrotune::testing::drainEvents();
    EXPECT_TRUE(flag.done);
    EXPECT_FALSE(flag.cancelled);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(Async, AlreadyStoppedTokenFailsSleepAtOnce)
{
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(runTask(sleepFor(10.0, source.get_token())), CancellationError);
}

TEST(Async, ManualSchedulerRunsInDueOrderAndHonoursCancel)
{
    ManualClock clock(0.0);
    ManualScheduler scheduler(clock);
    std::vector<std::pair<int, double>> fired;
    scheduler.schedule(2.0, [&] { fired.emplace_back(2, clock.uptime()); });
    const auto cancelled = scheduler.schedule(1.5, [&] { fired.emplace_back(99, clock.uptime()); });
    scheduler.schedule(1.0, [&] {
        fired.emplace_back(1, clock.uptime());
        scheduler.schedule(0.5, [&] { fired.emplace_back(3, clock.uptime()); });
    });
    scheduler.schedule(std::numeric_limits<double>::quiet_NaN(), [&] { fired.emplace_back(0, clock.uptime()); });
    scheduler.cancel(cancelled);

    scheduler.advance(3.0);
    const std::vector<std::pair<int, double>> expected{{0, 0.0}, {1, 1.0}, {3, 1.5}, {2, 2.0}};
    EXPECT_EQ(fired, expected);
    EXPECT_DOUBLE_EQ(clock.uptime(), 3.0);
}

TEST(Async, TaskHandleCancelsThePreviousTaskWhenReplaced)
{
    ManualClock clock;
    ManualScheduler scheduler(clock);
    TaskHandle handle;
    Flag first, second;
    handle.start([&](std::stop_token stop) { return sleepAndRecord(10.0, stop, first, &scheduler); });
    EXPECT_TRUE(handle.isRunning());
    handle.start([&](std::stop_token stop) { return sleepAndRecord(0.01, stop, second, &scheduler); });
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] { return first.done; }));
    EXPECT_FALSE(second.done);
    scheduler.advance(0.01);
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] { return second.done; }));
    EXPECT_TRUE(first.cancelled);
    EXPECT_FALSE(second.cancelled);
    EXPECT_FALSE(handle.isRunning());
}

TEST(Async, DestroyedHandleCancelsItsTask)
{
    Flag flag;
    {
        TaskHandle handle;
        handle.start([&](std::stop_token stop) { return sleepAndRecord(10.0, stop, flag); });
    }
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] { return flag.done; }));
    EXPECT_TRUE(flag.cancelled);
}

TEST(Async, CancelledRequestAbortsTheReply)
{
    // A loopback server that accepts connections and never answers.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    std::vector<QTcpSocket*> sockets;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { sockets.push_back(server.nextPendingConnection()); });

    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()))));
    std::stop_source source;
    QTimer::singleShot(100, [&] { source.request_stop(); });

    // runTask's own deadline catches a reply that never ends.
    EXPECT_THROW(runTask(awaitReply(reply, source.get_token())), CancellationError);
    EXPECT_TRUE(reply->isFinished());
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    EXPECT_FALSE(sockets.empty());
    reply->deleteLater();
}
