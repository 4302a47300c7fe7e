/*
 * Runs the watcher against a private X display with a real tray host process, through a host that
 * comes and goes, a server that ends, and a display that cannot be opened. The watcher learns of
 * changes only through its socket notifier, so the tests wait for a state with a time limit before
 * they check the recorded onChange calls.
 */
#include <platform/tray/TrayHostWatcher.h>
#include <testsupport/PrivateDisplay.h>
#include <testsupport/TestSupport.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <vector>

namespace ferrotune {
namespace {

using testing::PrivateDisplay;

namespace {

// A tray host (trayer) on the private display.
bool startTrayHost(QProcess& host, const PrivateDisplay& display)
{
    host.setProcessEnvironment(display.environment());
    host.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request"});
    return host.waitForStarted();
}

} // namespace

TEST(TrayHostWatcher, SeesATrayHostComeAndGo)
{
    PrivateDisplay display;
    ASSERT_TRUE(display.isRunning());
    TrayHostWatcher watcher(display.name());
    ASSERT_TRUE(watcher.isWatching());
    EXPECT_FALSE(watcher.isAvailable());
    std::vector<bool> changes;
    // Set before the host starts, so its arrival is recorded as well.
    watcher.onChange = [&](bool available) { changes.push_back(available); };

    QProcess host;
    ASSERT_TRUE(startTrayHost(host, display));
    EXPECT_TRUE(testing::waitUntil([&] { return watcher.isAvailable(); }, std::chrono::seconds(20)));

    // The server destroys the windows of a killed client, which reaches the watcher as the end of
    // the selection's owner.
    host.kill();
    host.waitForFinished(5000);
    EXPECT_TRUE(testing::waitUntil([&] { return !watcher.isAvailable(); }, std::chrono::seconds(20)));
    // The exact list also rules out repeated reports of the same answer.
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

// An X server that ends while a tray host is up takes the tray with it: the
// watcher says so once, in the log too, and stops watching.
TEST(TrayHostWatcher, AServerThatEndsTakesTheTrayWithIt)
{
    PrivateDisplay display;
    ASSERT_TRUE(display.isRunning());
    TrayHostWatcher watcher(display.name());
    std::vector<bool> changes;
    watcher.onChange = [&](bool available) { changes.push_back(available); };
    QProcess host;
    ASSERT_TRUE(startTrayHost(host, display));
    ASSERT_TRUE(testing::waitUntil([&] { return watcher.isAvailable(); }, std::chrono::seconds(20)));

    // Capturing starts before the server stops, so the warning falls within it.
    testing::LogCapture log;
    display.stop();
    EXPECT_TRUE(testing::waitUntil([&] { return !watcher.isWatching(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(watcher.isAvailable());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(testing::LogCapture::lines().filter(QStringLiteral("the tray is taken as gone")).size(), 1);
    host.kill();
    host.waitForFinished(5000);
}

TEST(TrayHostWatcher, ADisplayThatCannotBeOpenedMeansNoTray)
{
    // The watcher must stay usable for queries even though it never got a connection.
    TrayHostWatcher watcher(":65000");
    EXPECT_FALSE(watcher.isWatching());
    EXPECT_FALSE(watcher.isAvailable());
}

} // namespace
} // namespace ferrotune
