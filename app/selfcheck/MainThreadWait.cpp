/*
 * Works out how much of a late span was the machine's doing rather than the program's. A reading
 * pairs the system uptime with the wait figure parsed from the main thread's schedstat text.
 * judgeSpan subtracts two such readings, takes the difference off the measured span and compares
 * the rest with the limit. A figure that cannot be read counts as no wait, so it never excuses
 * anything.
 */
#include <app/selfcheck/MainThreadWait.h>

#include <app/selfcheck/SuiteSupport.h>

#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ferrotune {
namespace {

// The main thread's id is the process id.
QByteArray mainThreadSchedstatPath()
{
    return QByteArrayLiteral("/proc/self/task/") + QByteArray::number(qint64(::getpid())) +
           QByteArrayLiteral("/schedstat");
}

} // namespace

QByteArray readProcFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char buffer[128];
    QByteArray text;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // The size is tested before the append, so the text can reach 1024 + 128 = 1152 bytes. A
        // read error ends the loop but keeps what came before it.
        if (got <= 0 || text.size() > 1024) {
            break;
        }
        text.append(buffer, got);
    }
    ::close(fd);
    return text;
}

std::optional<double> runQueueWaitFromSchedstat(const QByteArray& text)
{
    const QList<QByteArray> fields = text.trimmed().split(' ');
    if (fields.size() != 3) {
        return std::nullopt;
    }
    bool ok = true;
    for (const QByteArray& field : fields) {
        bool number = false;
        field.toULongLong(&number);
        ok = ok && number;
    }
    if (!ok) {
        return std::nullopt;
    }
    // For "5000000000 412000000 90" this gives 0.412.
    return double(fields[1].toULongLong()) / 1e9;
}

MainThreadReading readMainThread()
{
    // The clock first: a wait that falls between the two reads then counts
    // in the later window, never in both.
    const double uptime = systemUptime();
    // Built on the first call only; the language makes that first initialisation safe across
    // threads.
    static const QByteArray path = mainThreadSchedstatPath();
    return MainThreadReading{uptime, runQueueWaitFromSchedstat(readProcFile(path))};
}

double waitedBetween(const MainThreadReading& from, const MainThreadReading& to)
{
    // A figure that went backwards counts as no wait, so the result is never negative.
    if (!from.runQueueWait || !to.runQueueWait || *to.runQueueWait < *from.runQueueWait) {
        return 0;
    }
    return *to.runQueueWait - *from.runQueueWait;
}

QString StallVerdict::waitText() const
{
    return QStringLiteral(", the main thread waited ") + QString::number(waited, 'f', 3) +
           QStringLiteral(" s for a processor");
}

StallVerdict judgeSpan(double span, double limit, const MainThreadReading& from, const MainThreadReading& to)
{
    const double waited = waitedBetween(from, to);
    StallVerdict::Kind kind = StallVerdict::Kind::withinLimit;
    if (span >= limit) {
        // With a limit of 0.5, a span of 0.7 is forgiven for a wait of 0.3 (0.4 left) but not for
        // 0.1 (0.6 left). A span equal to the limit is already over.
        kind = span - waited < limit ? StallVerdict::Kind::forgiven : StallVerdict::Kind::programsOwn;
    }
    return StallVerdict{kind, span, waited};
}

} // namespace ferrotune
