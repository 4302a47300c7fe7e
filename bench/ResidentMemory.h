#pragma once

// The process's resident memory, for the benchmarks' memory figures.

#include <QByteArray>
#include <QFile>

#include <malloc.h>

#include <cstring>

namespace ferrotune::bench {

// Resident memory in KiB from /proc/self/status: "VmRSS:" the current value,
// "VmHWM:" the peak.
inline qint64 residentKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

// Runs work once and returns how many MiB the resident peak rose above the
// resident size before it.
template <typename Work>
double peakExtraMiB(Work&& work)
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        clear.write("5"); // resets the resident peak now, not when clear closes
    }
    const qint64 before = residentKiB("VmRSS:");
    work();
    return double(residentKiB("VmHWM:") - before) / 1024.0;
}

} // namespace ferrotune::bench
