// An idle program wakes nobody: with the panel hidden and nothing playing, no
// timer of the program fires and nothing is queued to run on the main thread;
// and until the panel shows, nothing of the media player runs.
#include <app/selfcheck/SelfCheckRunner.h>
#include <app/engine/Playback.h>
#include <app/listening/ListeningSession.h>
#include <app/shell/AppDelegate.h>
#include <app/shell/PanelPresentation.h>
#include <app/shell/tests/SmokeSourceApplication.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <platform/media/MpvLibrary.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace ferrotune {
namespace {

// Counts the timer events and queued calls the main thread delivers, by
// receiver, while it lives; the waits of the test itself are left out.
class WakeupCounter : public QObject {
public:
    WakeupCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~WakeupCounter() override { QCoreApplication::instance()->removeEventFilter(this); }

    // Runs the event loop for the given time (a timer the count leaves out).
    void runFor(std::chrono::milliseconds duration)
    {
        QEventLoop loop;
        waitTimer_.setSingleShot(true);
        const auto connection = QObject::connect(&waitTimer_, &QTimer::timeout, &loop, &QEventLoop::quit);
        waitTimer_.start(duration);
        loop.exec();
        QObject::disconnect(connection);
    }

    // Runs the event loop until a whole quiet period passes without a
    // wake-up, or the deadline; true when it went quiet.
    bool settle(std::chrono::milliseconds quiet, std::chrono::milliseconds deadline)
    {
        const QDeadlineTimer end(deadline);
        while (!end.hasExpired()) {
            counts.clear();
            runFor(quiet);
            if (counts.empty()) {
                return true;
            }
        }
        return false;
    }

    std::string report() const
    {
        std::string text;
        for (const auto& [receiver, count] : counts) {
            text += receiver + " x" + std::to_string(count) + "\n";
        }
        return text;
    }

    std::map<std::string, int> counts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool wakeup = event->type() == QEvent::Timer || event->type() == QEvent::MetaCall;
        if (wakeup && watched != &waitTimer_) {
            ++counts[describe(event->type(), watched)];
        }
        return false;
    }

private:
    static std::string describe(QEvent::Type type, const QObject* receiver)
    {
        std::string text = type == QEvent::Timer ? "timer on " : "queued call to ";
        text += receiver->metaObject()->className();
        if (!receiver->objectName().isEmpty()) {
            text += " '" + receiver->objectName().toStdString() + "'";
        }
        for (const QObject* parent = receiver->parent(); parent; parent = parent->parent()) {
            text += std::string(" in ") + parent->metaObject()->className();
        }
        return text;
    }

    QTimer waitTimer_;
};

constexpr std::chrono::milliseconds quietPeriod(1500);
constexpr std::chrono::milliseconds settleDeadline(20000);
constexpr std::chrono::milliseconds idleSpan(3000);

class IdleProgram : public testing::SmokeSourceApplicationTest {
protected:
    IdleProgram() : SmokeSourceApplicationTest(20) {}

    // The real application object in the interface-test mode, its catalogue
    // loaded from a source service and the panel shown (the offscreen
    // platform has no tray, so the ready player opens as a window).
    void launchAndBrowse()
    {
        LaunchOptions options;
        options.uiTestMode = true;
        options.muted = true;
        ASSERT_NO_FATAL_FAILURE(launch(options));
        ASSERT_NO_FATAL_FAILURE(connectSource());
        PlayerWindowView& view = *delegate->windowView();
        ASSERT_TRUE(testing::waitUntil([&] {
            return !view.songWheel()->values().isEmpty() && delegate->panelWindow() &&
                   delegate->panelWindow()->isVisible();
        }));
    }

    // Hides the panel, lets what is still under way finish, then watches.
    void expectNoWakeupsOnceHidden()
    {
        delegate->presentation().hidePanel();
        ASSERT_FALSE(delegate->panelWindow()->isVisible());
        WakeupCounter wakeups;
        // What the start and the browsing left to finish (a late answer, a
        // deferred save) may still arrive; a timer that keeps firing never
        // lets the program go quiet.
        ASSERT_TRUE(wakeups.settle(quietPeriod, settleDeadline)) << "still waking:\n" << wakeups.report();
        wakeups.counts.clear();
        wakeups.runFor(idleSpan);
        EXPECT_TRUE(wakeups.counts.empty()) << "woke while idle:\n" << wakeups.report();
        EXPECT_FALSE(delegate->panelWindow()->isVisible());
    }
};

TEST_F(IdleProgram, WithThePanelHiddenAndNothingPlayedNoTimerFiresAndNothingIsQueued)
{
    launchAndBrowse();
    expectNoWakeupsOnceHidden();
}

// The media library and mpv's threads wait for the panel: a program whose
// panel has not shown runs none of them; once it shows, the song player
// makes its mpv instance ahead of the first song, which then plays on it.
TEST_F(IdleProgram, NothingOfTheMediaPlayerRunsUntilThePanelShows)
{
    ASSERT_TRUE(servesMedia);
    // libmpv open already, so that an instance made too early would show up
    // at once rather than after the library's long first load.
    ASSERT_TRUE(loadMpvLibrary());
    const int before = testing::mpvThreadsAtRest();
    ASSERT_EQ(before, 0) << "an earlier instance outlived its player";
    LaunchOptions options;
    options.uiTestMode = true;
    options.muted = true;
    delegate = std::make_unique<AppDelegate>(options, &SelfCheckRunner::make);
    delegate->applicationDidFinishLaunching();
    int mostWhileHidden = testing::mpvThreadCount();
    ASSERT_TRUE(testing::waitUntil([&] {
        const bool shown = delegate->panelWindow() && delegate->panelWindow()->isVisible();
        if (!shown) {
            mostWhileHidden = std::max(mostWhileHidden, testing::mpvThreadCount());
        }
        return shown;
    }));
    EXPECT_EQ(mostWhileHidden, before) << "mpv ran before the panel showed";
    EXPECT_TRUE(testing::waitUntil([&] { return testing::mpvThreadCount() > before; }))
        << "the song player did not make its instance when the panel showed";
    ASSERT_NO_FATAL_FAILURE(connectSource());
    Playback& engine = *delegate->playback();
    delegate->sendPlaybackCommand(PlaybackCommand::play());
    ASSERT_TRUE(testing::waitUntil([&] { return engine.isActuallyPlaying(); }, std::chrono::seconds(20)));
}

TEST_F(IdleProgram, OnceThePlayingSongIsPausedNothingWakesEither)
{
    launchAndBrowse();
    Playback& engine = *delegate->playback();
    delegate->sendPlaybackCommand(PlaybackCommand::play());
    ASSERT_TRUE(testing::waitUntil([&] { return engine.isActuallyPlaying(); }, std::chrono::seconds(20)));
    delegate->sendPlaybackCommand(PlaybackCommand::pause());
    ASSERT_TRUE(testing::waitUntil([&] { return !engine.isPlaying() && !engine.isActuallyPlaying(); }));
    expectNoWakeupsOnceHidden();
    EXPECT_TRUE(engine.installedTrackID().has_value()) << "the paused song stays installed";
}

} // namespace
} // namespace ferrotune
