#pragma once

// What the machine took from the main thread, told apart from what the
// program spent itself.
//
// A check that a late main thread reached late may forgive the lateness only
// as far as the machine caused it: the time the thread stood runnable on a
// run queue, waiting for a processor another process held. Time the thread
// ran (the program computing or busy-waiting) or slept (the program blocking
// on something) is the program's own and is never forgiven. Linux counts the
// run-queue wait per thread in /proc/<pid>/task/<tid>/schedstat (its second
// field, in nanoseconds).

#include <QByteArray>
#include <QString>

#include <optional>

namespace ferrotune {

// The main thread as read at one moment: the system uptime, and the seconds
// it has spent waiting on a run queue since it started (absent where the
// kernel's figure cannot be read).
struct MainThreadReading {
    double uptime = 0;
    std::optional<double> runQueueWait;
};

// Reads the main thread's figures now; callable from any thread.
MainThreadReading readMainThread();

// The text of a small file such as one of /proc (at most about 1 KiB), read
// in one go without Qt's file machinery; empty when it cannot be opened.
// Callable from any thread.
QByteArray readProcFile(const QByteArray& path);

// The run-queue wait in seconds from the text of a schedstat file
// ("<on cpu ns> <waiting ns> <slices>"); absent for anything else.
std::optional<double> runQueueWaitFromSchedstat(const QByteArray& text);

// The seconds the main thread waited for a processor between two readings;
// nothing where either reading lacks the figure.
double waitedBetween(const MainThreadReading& from, const MainThreadReading& to);

// A span a check measured against the limit it must stay under, with the
// run-queue wait of the main thread over the same window.
struct StallVerdict {
    enum class Kind {
        // The span stayed under its limit.
        withinLimit,
        // Over the limit, but under it once the wait is taken off: the
        // machine made it late.
        forgiven,
        // Over the limit even without the wait: the program made it late.
        programsOwn,
    };
    Kind kind = Kind::withinLimit;
    double span = 0;
    double waited = 0;

    bool over() const { return kind != Kind::withinLimit; }
    // ", the main thread waited 0.412 s for a processor"
    QString waitText() const;
};

StallVerdict judgeSpan(double span, double limit, const MainThreadReading& from, const MainThreadReading& to);

} // namespace ferrotune
