#pragma once

// The start-up log: one line per start-up stage, written at info level to the
// system log (category "startup"), never to standard output:
//   startup phase=<stage> elapsed_ms=<milliseconds since the start>
// The start is recorded by main; a stage marked before that is dropped.

#include <QString>

#include <optional>

namespace ferrotune {

class StartupDiagnostics {
public:
    enum class Stage {
        statusItemConfigured,
        runtimeBegin,
        mediaCommandsRegistered,
        playerPrepared,
        sourceRestoreBegin,
        runtimeReady,
    };

    static constexpr const char* category = "startup";

    // Records the start: seconds of uptime when main began the normal start.
    static void recordStart(double uptime);
    static std::optional<double> start();
    // Forgets the start (tests).
    static void clearStart();

    // Logs the stage with the time since the start; nothing without a start.
    static void mark(Stage stage);

    static QString name(Stage stage);
    // The logged line for a stage reached elapsedMilliseconds after the start.
    static QString line(Stage stage, double elapsedMilliseconds);
};

} // namespace ferrotune
