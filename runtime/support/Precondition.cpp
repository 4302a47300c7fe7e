#include <runtime/support/Precondition.h>

#include <cstdio>
#include <cstdlib>

#include <runtime/support/Logging.h>

namespace ferrotune {

void preconditionFailure(std::string_view message, std::source_location where)
{
    qCCritical(lcRuntimeSupport, "precondition failed: %.*s (%s:%u)", int(message.size()), message.data(), where.file_name(),
              unsigned(where.line()));
    std::fprintf(stderr, "precondition failed: %.*s (%s:%u)\n", int(message.size()), message.data(),
                 where.file_name(), unsigned(where.line()));
    std::fflush(stderr);
    std::abort();
}

} // namespace ferrotune
