#pragma once

// The system log: syslog, which journald collects when it runs. Lines go to
// the log under the identity "ferrotune", never to standard output.

#include <QString>

#include <functional>

namespace ferrotune {

enum class SystemLogLevel { debug, info, notice, warning, error };

class SystemLog {
public:
    // The program's identity in the log.
    static constexpr const char* identity = "ferrotune";

    // Receives every line instead of syslog: (level, category, message).
    using Sink = std::function<void(SystemLogLevel, const QString& category, const QString& message)>;

    // Writes one line. The category names the part of the program that
    // writes; the message is written as given. Any thread.
    static void write(SystemLogLevel level, const QString& category, const QString& message);

    // Sends the lines to the sink instead of syslog until reset (tests).
    static void setSink(Sink sink);
    static void resetSink();
};

} // namespace ferrotune
