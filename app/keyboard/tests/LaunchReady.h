/*
 * Builds an application object from parsed arguments, runs its launch callback and waits for
 * start-up to reach ready. The caller owns the result and calls applicationWillTerminate itself.
 */
#pragma once

#include <app/selfcheck/SelfCheckRunner.h>
#include <app/shell/AppDelegate.h>
#include <testsupport/TestSupport.h>

#include <QStringList>

#include <memory>

namespace ferrotune::testing {

// The application object with these arguments, launched and ready.
inline std::unique_ptr<AppDelegate> launchReady(const QStringList& arguments)
{
    auto delegate = std::make_unique<AppDelegate>(LaunchOptions::parse(arguments), &SelfCheckRunner::make);
    delegate->applicationDidFinishLaunching();
    waitUntil([&] { return delegate->startup().state() == ApplicationStartup::State::ready; });
    return delegate;
}

} // namespace ferrotune::testing
