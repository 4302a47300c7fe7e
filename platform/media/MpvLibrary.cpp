/*
 * Defines the libmpv client functions itself and forwards them to a library opened with dlopen()
 * at run time. The first call to library() opens it and reads the entry points into one table; the
 * outcome, success or failure, is kept for the rest of the process. mpv_create() and
 * mpv_error_string() cope with a failed load, while calls that go through opened() treat it as a
 * broken precondition. Some forwarders first report a step to an observer, which one mutex
 * protects.
 */
#include <platform/media/MpvLibrary.h>

#include <platform/media/Logging.h>
#include <runtime/async/LibraryLoads.h>
#include <runtime/support/Precondition.h>

#include <mpv/client.h>
#include <mpv/stream_cb.h>

#include <dlfcn.h>

#include <atomic>

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ferrotune {
namespace {

// The entry points this folder calls, read from the library once.
struct MpvFunctions {
    // The types come from libmpv's own declarations, so the table follows the headers. A table
    // leaves openLibrary() only when every pointer in it was found; a new field needs its own
    // resolve() line there.
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminateDestroy = nullptr;
    decltype(&::mpv_set_option_string) setOptionString = nullptr;
    decltype(&::mpv_command) command = nullptr;
    decltype(&::mpv_command_async) commandAsync = nullptr;
    decltype(&::mpv_command_node) commandNode = nullptr;
    decltype(&::mpv_command_node_async) commandNodeAsync = nullptr;
    decltype(&::mpv_error_string) errorString = nullptr;
    decltype(&::mpv_free) free = nullptr;
    decltype(&::mpv_free_node_contents) freeNodeContents = nullptr;
    decltype(&::mpv_get_property) getProperty = nullptr;
    decltype(&::mpv_get_property_string) getPropertyString = nullptr;
    decltype(&::mpv_get_property_async) getPropertyAsync = nullptr;
    decltype(&::mpv_observe_property) observeProperty = nullptr;
    decltype(&::mpv_unobserve_property) unobserveProperty = nullptr;
    decltype(&::mpv_set_property_string) setPropertyString = nullptr;
    decltype(&::mpv_set_property_async) setPropertyAsync = nullptr;
    decltype(&::mpv_stream_cb_add_ro) streamCbAddRo = nullptr;
    decltype(&::mpv_wait_event) waitEvent = nullptr;
    decltype(&::mpv_wakeup) wakeup = nullptr;
};

std::mutex lifecycleMutex;
std::function<void(MpvLifecycleStep)> lifecycleObserver;
// Lets reportLifecycle() return without touching the mutex while nobody observes, so threads
// calling libmpv do not queue for it.
std::atomic<bool> lifecycleObserved{false};

// Called under the lock, so that an observer that is replaced is no longer
// running once observeMpvLifecycle returns.
void reportLifecycle(MpvLifecycleStep step)
{
    if (!lifecycleObserved.load(std::memory_order_acquire)) {
        return;
    }
    // The observer runs with this mutex held, and the mutex is not recursive: an observer must not
    // call observeMpvLifecycle() or a forwarder that reports a step.
    std::lock_guard guard(lifecycleMutex);
    // Tested again under the lock, because the observer may have been removed after the flag was
    // read.
    if (lifecycleObserver) {
        lifecycleObserver(step);
    }
}

// The library whose interface the headers describe: its file name carries
// the major version of the client interface.
std::string libraryName()
{
    // The major version sits above the lower 16 bits: 0x20003 >> 16 is 2, which gives
    // "libmpv.so.2".
    return "libmpv.so." + std::to_string(MPV_CLIENT_API_VERSION >> 16);
}

template <typename Function> bool resolve(void* library, const char* name, Function& into, std::string& missing)
{
    into = reinterpret_cast<Function>(dlsym(library, name));
    // Keeps the first missing name only, for the warning. Later lookups still run, but one missing
    // name is enough to refuse the library.
    if (!into && missing.empty()) {
        missing = name;
    }
    return into != nullptr;
}

std::optional<MpvFunctions> openLibrary()
{
    const std::string name = libraryName();
    // Never closed: players may live until the process ends.
    void* library = nullptr;
    {
        // Threads others start meanwhile wait for the loader: announced.
        const libraryloads::Scope loading;
        // Reported before dlopen(), so the observer sees the attempt even when it fails.
        reportLifecycle(MpvLifecycleStep::libraryOpened);
        // RTLD_NOW binds the library's undefined functions here, so an unmet dependency fails the
        // load rather than a later call. RTLD_LOCAL keeps its symbols out of the global scope,
        // where they would share names with the forwarders below; dlsym() on this handle still
        // finds them.
        library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!library) {
        // Read once into a variable, because dlerror() clears the error it returns and a second
        // call would give null.
        const char* reason = dlerror();
        qCWarning(lcPlatformMedia, "the audio library %s could not be loaded: %s; nothing can be played", name.c_str(),
                  reason ? reason : "unknown reason");
        return std::nullopt;
    }
    MpvFunctions functions;
    std::string missing;
    resolve(library, "mpv_create", functions.create, missing);
    resolve(library, "mpv_initialize", functions.initialize, missing);
    resolve(library, "mpv_terminate_destroy", functions.terminateDestroy, missing);
    resolve(library, "mpv_set_option_string", functions.setOptionString, missing);
    resolve(library, "mpv_command", functions.command, missing);
    resolve(library, "mpv_command_async", functions.commandAsync, missing);
    resolve(library, "mpv_command_node", functions.commandNode, missing);
    resolve(library, "mpv_command_node_async", functions.commandNodeAsync, missing);
    resolve(library, "mpv_error_string", functions.errorString, missing);
    resolve(library, "mpv_free", functions.free, missing);
    resolve(library, "mpv_free_node_contents", functions.freeNodeContents, missing);
    resolve(library, "mpv_get_property", functions.getProperty, missing);
    resolve(library, "mpv_get_property_string", functions.getPropertyString, missing);
    resolve(library, "mpv_get_property_async", functions.getPropertyAsync, missing);
    resolve(library, "mpv_observe_property", functions.observeProperty, missing);
    resolve(library, "mpv_unobserve_property", functions.unobserveProperty, missing);
    resolve(library, "mpv_set_property_string", functions.setPropertyString, missing);
    resolve(library, "mpv_set_property_async", functions.setPropertyAsync, missing);
    resolve(library, "mpv_stream_cb_add_ro", functions.streamCbAddRo, missing);
    resolve(library, "mpv_wait_event", functions.waitEvent, missing);
    resolve(library, "mpv_wakeup", functions.wakeup, missing);
    // A partial table is refused as a whole: the forwarders call its pointers without checking
    // them, so a null one would crash at its first use.
    if (!missing.empty()) {
        qCWarning(lcPlatformMedia, "the audio library %s lacks %s; nothing can be played", name.c_str(),
                  missing.c_str());
        return std::nullopt;
    }
    return functions;
}

// Opened by the first caller, on whatever thread; the others wait for it.
const std::optional<MpvFunctions>& library()
{
    // The language runs this initialisation once and holds other threads until it ends. A failed
    // load returns normally, so it is stored too and not tried again. An observer told of the
    // opening must not call back into library(), since re-entering the initialisation is
    // undefined.
    static const std::optional<MpvFunctions> functions = openLibrary();
    return functions;
}

// For calls that need a handle, which only an opened library hands out.
const MpvFunctions& opened()
{
    const auto& functions = library();
    if (!functions) {
        preconditionFailure("libmpv called before it was opened");
    }
    return *functions;
}

} // namespace

bool loadMpvLibrary()
{
    // The first call can block for the whole load; later ones only read the stored outcome.
    return library().has_value();
}

void observeMpvLifecycle(std::function<void(MpvLifecycleStep)> observer)
{
    std::lock_guard guard(lifecycleMutex);
    // Stored before the move below, after which observer could no longer be tested. An empty
    // observer turns reporting off; a thread that had already seen the old flag waits for the
    // mutex and then finds no function to call.
    lifecycleObserved.store(static_cast<bool>(observer), std::memory_order_release);
    lifecycleObserver = std::move(observer);
}

} // namespace ferrotune

// The libmpv entry points, forwarded to the opened library.
using ferrotune::opened;
using ferrotune::MpvLifecycleStep;
using ferrotune::reportLifecycle;

mpv_handle* mpv_create(void)
{
    const auto& functions = ferrotune::library();
    if (!functions) {
        // libmpv itself returns null when it cannot make an instance, so one check in the caller
        // covers both cases.
        return nullptr;
    }
    // Reported before the call, so a creation that then returns null is reported as well.
    reportLifecycle(MpvLifecycleStep::instanceCreated);
    return functions->create();
}

const char* mpv_error_string(int error)
{
    const auto& functions = ferrotune::library();
    // Without the library every code gets the same fixed text, so a caller can still report an
    // error after a failed load.
    return functions ? functions->errorString(error) : "the audio library is not available";
}

void mpv_free(void* data)
{
    // Null is dropped before opened() is reached, so clean-up after a failed load does not break
    // its precondition.
    if (data) {
        opened().free(data);
    }
}

void mpv_free_node_contents(mpv_node* node) { opened().freeNodeContents(node); }
int mpv_initialize(mpv_handle* ctx) { return opened().initialize(ctx); }
void mpv_terminate_destroy(mpv_handle* ctx)
{
    // Reported first, because the call below may take a while and ctx is no longer valid when it
    // returns.
    reportLifecycle(MpvLifecycleStep::instanceDestroyed);
    opened().terminateDestroy(ctx);
}
int mpv_set_option_string(mpv_handle* ctx, const char* name, const char* data)
{
    return opened().setOptionString(ctx, name, data);
}
int mpv_command(mpv_handle* ctx, const char** args)
{
    // Marks a call that blocks until the core has carried out the command. The asynchronous
    // forwarders report nothing: they only queue a request, and the reply comes later as an event.
    reportLifecycle(MpvLifecycleStep::commandWaited);
    return opened().command(ctx, args);
}
int mpv_command_async(mpv_handle* ctx, uint64_t reply_userdata, const char** args)
{
    return opened().commandAsync(ctx, reply_userdata, args);
}
int mpv_command_node(mpv_handle* ctx, mpv_node* args, mpv_node* result)
{
    reportLifecycle(MpvLifecycleStep::commandWaited);
    return opened().commandNode(ctx, args, result);
}
int mpv_command_node_async(mpv_handle* ctx, uint64_t reply_userdata, mpv_node* args)
{
    return opened().commandNodeAsync(ctx, reply_userdata, args);
}
int mpv_get_property(mpv_handle* ctx, const char* name, mpv_format format, void* data)
{
    reportLifecycle(MpvLifecycleStep::propertyWaited);
    return opened().getProperty(ctx, name, format, data);
}
char* mpv_get_property_string(mpv_handle* ctx, const char* name)
{
    reportLifecycle(MpvLifecycleStep::propertyWaited);
    return opened().getPropertyString(ctx, name);
}
int mpv_get_property_async(mpv_handle* ctx, uint64_t reply_userdata, const char* name, mpv_format format)
{
    return opened().getPropertyAsync(ctx, reply_userdata, name, format);
}
int mpv_observe_property(mpv_handle* mpv, uint64_t reply_userdata, const char* name, mpv_format format)
{
    return opened().observeProperty(mpv, reply_userdata, name, format);
}
int mpv_unobserve_property(mpv_handle* mpv, uint64_t registered_reply_userdata)
{
    return opened().unobserveProperty(mpv, registered_reply_userdata);
}
int mpv_set_property_string(mpv_handle* ctx, const char* name, const char* data)
{
    // A synchronous set waits for the core just as a command does, so it shares that step.
    reportLifecycle(MpvLifecycleStep::commandWaited);
    return opened().setPropertyString(ctx, name, data);
}
int mpv_set_property_async(mpv_handle* ctx, uint64_t reply_userdata, const char* name, mpv_format format, void* data)
{
    return opened().setPropertyAsync(ctx, reply_userdata, name, format, data);
}
mpv_event* mpv_wait_event(mpv_handle* ctx, double timeout)
{
    // Reported at each call, whatever the timeout. The observer's mutex is released before the
    // wait starts, so a thread waiting without limit does not hold up other reporters.
    reportLifecycle(MpvLifecycleStep::eventWaited);
    return opened().waitEvent(ctx, timeout);
}
// Meant for another thread than the one inside mpv_wait_event(); it does not wait for the core and
// reports no step.
void mpv_wakeup(mpv_handle* ctx) { opened().wakeup(ctx); }
int mpv_stream_cb_add_ro(mpv_handle* ctx, const char* protocol, void* user_data, mpv_stream_cb_open_ro_fn open_fn)
{
    // Only passes the pointers on. libmpv calls open_fn with user_data later, when a stream of
    // this protocol is opened, so what user_data points to must still exist then.
    return opened().streamCbAddRo(ctx, protocol, user_data, open_fn);
}
