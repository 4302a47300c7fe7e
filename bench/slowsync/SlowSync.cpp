// A slow disk for one process: preloaded into it (LD_PRELOAD), this makes
// every fsync and fdatasync first sleep FERROTUNE_SLOW_SYNC_MS milliseconds
// (80 unless set), about what a spinning laptop disk or a busy SSD takes for
// a sync, and then do the real call. The main-thread hold benchmark runs the
// program with it; a thread that syncs then shows asleep in a timer for that
// long. Plain C interfaces only: it is loaded before everything else.

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

using SyncCall = int (*)(int);

long delayMilliseconds()
{
    const char* text = std::getenv("FERROTUNE_SLOW_SYNC_MS");
    if (!text) {
        return 80;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && value >= 0 && value < 60000 ? value : 80;
}

void slowDown()
{
    static const long milliseconds = delayMilliseconds();
    timespec rest{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // The caller's errno stays as it was: only the real call may set it.
    const int saved = errno;
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
    errno = saved;
}

SyncCall real(const char* name)
{
    return reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd)
{
    static const SyncCall call = real("fsync");
    slowDown();
    return call(fd);
}

extern "C" int fdatasync(int fd)
{
    static const SyncCall call = real("fdatasync");
    slowDown();
    return call(fd);
}
