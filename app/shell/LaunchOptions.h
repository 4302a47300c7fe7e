#pragma once

// The command-line flags of the program. Each flag is matched as a whole
// argument at any position (the program name included); every other
// argument is not a flag and changes nothing.

#include <QStringList>

namespace ferrotune {

struct LaunchOptions {
    // "--smoke-test" or "--shortcut-smoke-test".
    bool smokeMode = false;
    // "--ui-test".
    bool uiTestMode = false;
    bool shortcutSmokeTest = false;
    bool directoryRefreshTest = false;
    bool muted = false;
    bool showWindow = false;
    bool performanceTest = false;
    bool help = false;
    bool version = false;

    static LaunchOptions parse(const QStringList& arguments);

    // Either self-check mode.
    bool anySelfCheckMode() const noexcept { return smokeMode || uiTestMode; }
};

} // namespace ferrotune
