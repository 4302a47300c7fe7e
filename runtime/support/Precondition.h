#pragma once

#include <source_location>
#include <string_view>

namespace ferrotune {

// Logs the failed contract and stops the program. Used for caller contracts
// that only a programming error can break; kept in every build type.
[[noreturn]] void preconditionFailure(std::string_view message,
                                      std::source_location where = std::source_location::current());

inline void precondition(bool condition, std::string_view message,
                         std::source_location where = std::source_location::current())
{
    if (!condition) [[unlikely]] {
        preconditionFailure(message, where);
    }
}

} // namespace ferrotune
