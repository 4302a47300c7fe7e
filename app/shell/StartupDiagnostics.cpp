/*
 * Measures start-up stages against one recorded moment and writes each as a line to the system
 * log. recordStart has to run before mark, which otherwise writes nothing; the moment is shared by
 * the whole process, and recording again replaces it.
 */
#include <app/shell/StartupDiagnostics.h>

#include <platform/systemlog/SystemLog.h>
#include <runtime/support/Clock.h>

namespace ferrotune {
namespace {

// A static inside the function is created on first use, so it does not depend on the order in
// which other globals are set up.
std::optional<double>& recordedStart()
{
    static std::optional<double> start;
    return start;
}

} // namespace

void StartupDiagnostics::recordStart(double uptime)
{
    recordedStart() = uptime;
}

std::optional<double> StartupDiagnostics::start()
{
    return recordedStart();
}

void StartupDiagnostics::clearStart()
{
    recordedStart().reset();
}

void StartupDiagnostics::mark(Stage stage)
{
    const auto begun = recordedStart();
    if (!begun) {
        return;
    }
    // Uptime is in seconds and the log in milliseconds: a start at 12.5 and a stage at 12.75 give
    // 250, logged as elapsed_ms=250.000000.
    const double elapsed = (Clock::system().uptime() - *begun) * 1000.0;
    SystemLog::write(SystemLogLevel::info, QString::fromLatin1(category), line(stage, elapsed));
}

QString StartupDiagnostics::name(Stage stage)
{
    switch (stage) {
    case Stage::statusItemConfigured:
        return QStringLiteral("statusItemConfigured");
    case Stage::runtimeBegin:
        return QStringLiteral("runtimeBegin");
    case Stage::mediaCommandsRegistered:
        return QStringLiteral("mediaCommandsRegistered");
    case Stage::playerPrepared:
        return QStringLiteral("playerPrepared");
    case Stage::sourceRestoreBegin:
        return QStringLiteral("sourceRestoreBegin");
    case Stage::runtimeReady:
        return QStringLiteral("runtimeReady");
    }
    // Reached only by a value outside the enum; without a default case the compiler can warn when
    // a new stage has no name.
    return {};
}

QString StartupDiagnostics::line(Stage stage, double elapsedMilliseconds)
{
    // The C library's %f: six decimals, as the log has always shown them.
    return QStringLiteral("startup phase=%1 elapsed_ms=%2")
        .arg(name(stage), QString::number(elapsedMilliseconds, 'f', 6));
}

} // namespace ferrotune
