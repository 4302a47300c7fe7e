#pragma once

// The output of the self-checks: one line per event on standard output,
// "YYYY-MM-DDTHH:MM:SSZ <text>\n" in UTC, each line one unbuffered write.
// Nothing of the self-checks goes to standard error.

#include <QDateTime>
#include <QString>

#include <optional>

namespace ferrotune {

// The line for a text at a time: the time in UTC to whole seconds with the
// suffix "Z", one space, the text, one line feed.
QString smokeLine(const QDateTime& time, const QString& text);

// Writes the line for the text, stamped now, to the self-check output
// (standard output) as UTF-8 in one write. Any thread.
void smokeLog(const QString& text);

// The assertion of every check: nothing when the condition holds; otherwise
// writes "ASSERTION FAILED: " + message and throws SmokeFailure::failed(message).
void require(bool condition, const QString& message);

// What require(false, message) does.
[[noreturn]] void failRequirement(const QString& message);

// The value a check goes on with: the optional's value, or the check fails
// as require(false, message) does.
template <typename T>
T required(const std::optional<T>& value, const QString& message)
{
    if (!value) {
        failRequirement(message);
    }
    return *value;
}

// Points the self-check output at another file descriptor (a pipe in a test)
// and returns the one before; standard output is 1.
int exchangeSmokeOutputForTest(int descriptor);

} // namespace ferrotune
