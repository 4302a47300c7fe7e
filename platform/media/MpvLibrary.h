#pragma once

// libmpv is opened on first use rather than linked: with its codecs it is a
// couple of hundred shared libraries, and loading them at process start
// would hold back everything the program shows before it plays anything.
// The libmpv functions this folder calls are defined in MpvLibrary.cpp and
// forward to the library, which the first of them opens.

#include <functional>

namespace ferrotune {

// Opens libmpv now, unless it is open already; true when it is usable. Safe
// from any thread; a failure is logged once and answered the same way for
// the rest of the process (mpv_create then answers null).
bool loadMpvLibrary();

// The steps that are slow enough to matter to the thread that takes them:
// besides opening the library and making and ending an instance, every
// command or property change made with a call that waits for the
// instance's core to take it (mpv_command, mpv_command_node,
// mpv_set_property_string), which can be busy for as long as it likes, and
// every property read that waits for it the same way (mpv_get_property,
// mpv_get_property_string); and every wait for an instance's events
// (mpv_wait_event), which takes the lock its core holds while it queues
// them.
enum class MpvLifecycleStep {
    libraryOpened,
    instanceCreated,
    instanceDestroyed,
    commandWaited,
    propertyWaited,
    eventWaited
};

// Calls observer on the thread that takes each step from now on (none:
// stops); for checks of where they run.
void observeMpvLifecycle(std::function<void(MpvLifecycleStep)> observer);

} // namespace ferrotune
