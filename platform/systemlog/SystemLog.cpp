/*
 * Sends each line either to a replaceable sink or to syslog. setSink and write share one sink
 * guarded by one mutex; an empty sink selects syslog, which is not given the category.
 */
#include <platform/systemlog/SystemLog.h>

#include <mutex>

#include <syslog.h>

namespace ferrotune {
namespace {

std::mutex& sinkLock()
{
    static std::mutex lock;
    return lock;
}

SystemLog::Sink& currentSink()
{
    static SystemLog::Sink sink;
    return sink;
}

int priority(SystemLogLevel level)
{
    switch (level) {
    case SystemLogLevel::debug:
        return LOG_DEBUG;
    case SystemLogLevel::info:
        return LOG_INFO;
    case SystemLogLevel::notice:
        return LOG_NOTICE;
    case SystemLogLevel::warning:
        return LOG_WARNING;
    case SystemLogLevel::error:
        return LOG_ERR;
    }
    return LOG_INFO;
}

void writeToSyslog(SystemLogLevel level, const QString& message)
{
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(SystemLog::identity, LOG_PID, LOG_USER); });
    const QByteArray text = message.toUtf8();
    // The "%s" keeps percent signs in the message from being read as format directives.
    syslog(priority(level), "%s", text.constData());
}

} // namespace

void SystemLog::write(SystemLogLevel level, const QString& category, const QString& message)
{
    // The sink is copied under the lock and called outside it, so it may itself call write or
    // setSink without deadlock.
    Sink sink;
    {
        std::lock_guard guard(sinkLock());
        sink = currentSink();
    }
    if (sink) {
        sink(level, category, message);
        return;
    }
    writeToSyslog(level, message);
}

void SystemLog::setSink(Sink sink)
{
    std::lock_guard guard(sinkLock());
    currentSink() = std::move(sink);
}

void SystemLog::resetSink()
{
    setSink(nullptr);
}

} // namespace ferrotune
