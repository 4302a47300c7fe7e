#include <platform/tray/TrayHostWatcher.h>
#include <testsupport/TestSupport.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <vector>

namespace ferrotune {
namespace {

// A private X server of the test's own (no tray host until one is started).
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        server_.setProgram(QStringLiteral("Xvfb"));
        server_.setArguments({"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        server_.start();
        testing::waitUntil([this] {
            name_ += server_.readAllStandardOutput();
            return name_.contains('\n') || server_.state() == QProcess::NotRunning;
        });
        name_ = ":" + name_.trimmed();
    }
    ~PrivateDisplay()
    {
        server_.terminate();
        server_.waitForFinished(5000);
    }
    QByteArray name() const { return name_; }
    bool isRunning() const { return server_.state() == QProcess::Running && name_.size() > 1; }

private:
    QProcess server_;
    QByteArray name_;
};

TEST(TrayHostWatcher, SeesATrayHostComeAndGo)
{
    PrivateDisplay display;
    ASSERT_TRUE(display.isRunning());
    TrayHostWatcher watcher(display.name());
    ASSERT_TRUE(watcher.isWatching());
    EXPECT_FALSE(watcher.isAvailable());
    std::vector<bool> changes;
    watcher.onChange = [&](bool available) { changes.push_back(available); };

    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display.name()));
    host.setProcessEnvironment(environment);
    host.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request"});
    ASSERT_TRUE(host.waitForStarted());
    EXPECT_TRUE(testing::waitUntil([&] { return watcher.isAvailable(); }, std::chrono::seconds(20)));

    host.kill();
    host.waitForFinished(5000);
    EXPECT_TRUE(testing::waitUntil([&] { return !watcher.isAvailable(); }, std::chrono::seconds(20)));
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST(TrayHostWatcher, ADisplayThatCannotBeOpenedMeansNoTray)
{
    TrayHostWatcher watcher(":65000");
    EXPECT_FALSE(watcher.isWatching());
    EXPECT_FALSE(watcher.isAvailable());
}

} // namespace
} // namespace ferrotune
