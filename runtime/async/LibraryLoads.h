#pragma once

#include <functional>

class QThread;

namespace ferrotune::libraryloads {

// The dynamic loader holds a lock of its own through most of a library's
// load, and starting a thread takes that lock too (for the new thread's
// thread-local storage): a thread started while a large library loads waits
// for the rest of the load, hundreds of milliseconds for the audio library
// on a cold disk. The loads the program makes itself are announced here, so
// that code about to have a thread started on a thread that must not wait
// (the main thread) can hold back until they are over.

// Any thread. A load is under way while one lives.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// Any thread. While a load is under way, keeps then, to run on the thread
// that ends the last load, and returns true; otherwise runs nothing and
// returns false.
bool callWhenDone(std::function<void()> then);

// Any thread. The same, with then run on thread's event loop once the last
// load ends.
bool postWhenDone(QThread* thread, std::function<void()> then);

} // namespace ferrotune::libraryloads
