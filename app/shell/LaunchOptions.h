#pragma once

// The command-line flags of the program. Each flag is matched as a whole
// argument at any position (the program name included); every other
// argument is not a flag and changes nothing. Two flags take a value, the
// argument right after it: "--source-connection-file PATH", accepted only
// with a self-check mode, and the tests' "--self-check-suite NAME", accepted
// only with "--smoke-test" and a connection file.

#include <QString>
#include <QStringList>

#include <optional>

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
    // The file of the source connection a self-check enters at start.
    std::optional<QString> sourceConnectionFile;
    // One focused self-check suite to run alone in place of the smoke run.
    std::optional<QString> selfCheckSuite;
    // Why the command line cannot be run (shown, then exit status 2); empty
    // when it can.
    QString problem;

    static LaunchOptions parse(const QStringList& arguments);

    // Either self-check mode.
    bool anySelfCheckMode() const noexcept { return smokeMode || uiTestMode; }
};

} // namespace ferrotune
