#pragma once

// The application object as the ui-test mode runs it (offscreen, muted) in
// an isolated home, beside a source test service it can connect to.

#include <app/shell/AppDelegate.h>
#include <app/views/window/PlayerWindowView.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace ferrotune::testing {

class UiTestApplicationTest : public ::testing::Test {
protected:
    // Starts the application object and waits until its deferred start-up is
    // done.
    void launch()
    {
        LaunchOptions options;
        options.uiTestMode = true;
        options.muted = true;
        delegate = std::make_unique<AppDelegate>(options);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(waitUntil([&] { return delegate->startup().state() == ApplicationStartup::State::ready; }));
    }

    // Ends a launched application as the program ends and lets its last
    // events run.
    void TearDown() override
    {
        if (delegate) {
            delegate->applicationWillTerminate();
            delegate.reset();
        }
        drainEvents(std::chrono::milliseconds(50));
    }

    PlayerWindowView& view() { return *delegate->windowView(); }

    IsolatedHome home;
    SourceTestService source;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace ferrotune::testing
