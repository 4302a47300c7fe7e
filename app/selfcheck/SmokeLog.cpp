#include <app/selfcheck/SmokeLog.h>

#include <app/selfcheck/SmokeFailure.h>

#include <QTimeZone>

#include <atomic>
#include <cerrno>

#include <unistd.h>

namespace ferrotune {
namespace {

std::atomic<int> outputDescriptor{STDOUT_FILENO};

// One write() for the whole line; a pipe that takes less (or a signal) only
// makes the rest follow at once.
void writeWhole(int descriptor, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // a closed output has no one left to tell
        }
        data += written;
        left -= written;
    }
}

} // namespace

QString smokeLine(const QDateTime& time, const QString& text)
{
    // A fresh conversion per line: the time zone or format of an earlier
    // line never carries over.
    const QString stamp = time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return stamp + QStringLiteral("Z ") + text + QLatin1Char('\n');
}

void smokeLog(const QString& text)
{
    writeWhole(outputDescriptor.load(), smokeLine(QDateTime::currentDateTimeUtc(), text).toUtf8());
}

void require(bool condition, const QString& message)
{
    if (!condition) {
        failRequirement(message);
    }
}

void failRequirement(const QString& message)
{
    smokeLog(QStringLiteral("ASSERTION FAILED: ") + message);
    throw SmokeFailure::failed(message);
}

int exchangeSmokeOutputForTest(int descriptor)
{
    return outputDescriptor.exchange(descriptor);
}

} // namespace ferrotune
