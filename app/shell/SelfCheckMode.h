#pragma once

// What the application object asks of the self-check side in a self-check
// mode. main hands the application object a maker for it, so the shell never
// depends on the checks themselves.

#include <app/browsing/ListeningTrace.h>

#include <functional>
#include <memory>

namespace ferrotune {

class AppDelegate;

class SelfCheckMode {
public:
    virtual ~SelfCheckMode() = default;

    // Runtime preparation is done.
    virtual void runtimePrepared() = 0;
    // A manifest discovery succeeded.
    virtual void sourceDiscovered() = 0;
    // The shortcut self-check, in place of the source connection.
    virtual void runShortcutSmokeTest() = 0;
    // What the listening operations report to the smoke run's trace.
    virtual ListeningTrace listeningTrace() = 0;
};

// Makes the self-check side for the application object, which it may keep.
using SelfCheckModeMaker = std::function<std::unique_ptr<SelfCheckMode>(AppDelegate& application)>;

} // namespace ferrotune
