#include <runtime/support/ThreadAffinity.h>

#include <runtime/support/Precondition.h>

#include <QThread>

#include <string>

namespace ferrotune {

ThreadAffinity::ThreadAffinity() noexcept : thread_(QThread::currentThread())
{
}

bool ThreadAffinity::isCurrent() const noexcept
{
    return QThread::currentThread() == thread_;
}

void ThreadAffinity::check(std::string_view owner, std::source_location where) const
{
    if (!isCurrent()) [[unlikely]] {
        preconditionFailure(std::string(owner) + " used off its own thread", where);
    }
}

} // namespace ferrotune
