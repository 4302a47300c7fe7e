#pragma once

// The application object started and ended as the program does it, and a
// fixture that runs it as the ui-test mode does (offscreen, muted) in an
// isolated home, beside a source test service it can connect to.

#include <app/selfcheck/SelfCheckRunner.h>
#include <app/shell/AppDelegate.h>
#include <app/views/window/PlayerWindowView.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace ferrotune::testing {

// Makes the application object with the options and finishes its launch;
// true once its deferred start-up is done. With random, its random picks
// draw from there.
inline bool launchApplication(std::unique_ptr<AppDelegate>& delegate, const LaunchOptions& options,
                              RandomSource* random = nullptr)
{
    // The process trusts the test authority, as the program trusts a
    // connection file's certificate, so covers load from loopback HTTPS
    // hosts. Before the application starts: the artwork loader keeps the
    // settings it first saw for the rest of the process.
    QSslConfiguration::setDefaultConfiguration(LoopbackServer::trustingConfiguration());
    delegate = std::make_unique<AppDelegate>(options, &SelfCheckRunner::make);
    if (random) {
        delegate->drawRandomPicksFrom(*random);
    }
    delegate->applicationDidFinishLaunching();
    return waitUntil([&] { return delegate->startup().state() == ApplicationStartup::State::ready; });
}

// Ends a launched application object as the program ends, and lets its
// last events run.
inline void endApplication(std::unique_ptr<AppDelegate>& delegate)
{
    if (delegate) {
        delegate->applicationWillTerminate();
        delegate.reset();
    }
    drainEvents(std::chrono::milliseconds(50));
}

class UiTestApplicationTest : public ::testing::Test {
protected:
    void launch()
    {
        LaunchOptions options;
        options.uiTestMode = true;
        options.muted = true;
        ASSERT_TRUE(launchApplication(delegate, options));
    }
    void TearDown() override { endApplication(delegate); }

    PlayerWindowView& view() { return *delegate->windowView(); }

    IsolatedHome home;
    SourceTestService source;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace ferrotune::testing
