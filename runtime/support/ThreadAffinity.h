#pragma once

#include <source_location>
#include <string_view>

class QThread;

namespace ferrotune {

// The thread an object was made on, for objects that are used only there
// (normally the main thread) and take no locks. Each public entry point calls
// check(): a call from any other thread is a programming error that would
// race silently, so it stops the program as a failed precondition with the
// message "<owner> used off its own thread".
class ThreadAffinity {
public:
    // Bound to the calling thread.
    ThreadAffinity() noexcept;

    bool isCurrent() const noexcept;
    void check(std::string_view owner, std::source_location where = std::source_location::current()) const;

private:
    QThread* thread_;
};

} // namespace ferrotune
