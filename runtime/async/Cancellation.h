#pragma once

#include <exception>
#include <stop_token>

namespace ferrotune {

// Thrown by an asynchronous operation whose task was cancelled or whose result
// went stale. It derives from no other error of ours and is never shown to the
// user: callers drop it silently.
class CancellationError final : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// Throws CancellationError when a stop was requested on the token.
inline void throwIfCancelled(const std::stop_token& token)
{
    if (token.stop_requested()) {
        throw CancellationError{};
    }
}

// True when the exception pointer holds a CancellationError.
bool isCancellation(const std::exception_ptr& error) noexcept;

} // namespace ferrotune
