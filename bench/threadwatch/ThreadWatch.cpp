// The threads a program's main thread starts, watched from inside: preloaded
// into the program (LD_PRELOAD) with FERROTUNE_THREAD_WATCH naming a file,
// this appends a line to that file for every thread the main thread starts:
//
//   start <seconds of the monotonic clock> <loads under way> <caller>...
//
// "loads under way" counts the libraries that other threads were loading at
// that moment (dlopen). Starting a thread takes a lock of the dynamic
// loader's that a load holds throughout, so a start made during a load
// waits for the rest of it. The callers are the first frames above the
// start, as "module(symbol+offset)". FERROTUNE_THREAD_WATCH_SLOW_LOAD_MS
// makes every load on another thread take that many milliseconds longer
// (within the time it counts as under way), so that a start that could fall
// into a load on a slower disk does fall into it here. Only the program
// named "ferrotune" is watched. Plain C interfaces only: it is loaded before
// everything else.

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using OpenCall = void* (*)(const char*, int);
using StartCall = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int reportFile = -1;
long slowLoadMilliseconds = 0;
std::atomic<int> loadsUnderWay{0};

bool isMainThread()
{
    return ::syscall(SYS_gettid) == ::getpid();
}

bool watchedProgram()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return false;
    }
    path[length] = '\0';
    const char* name = std::strrchr(path, '/');
    return name && std::strcmp(name + 1, "ferrotune") == 0;
}

__attribute__((constructor)) void startWatching()
{
    const char* file = std::getenv("FERROTUNE_THREAD_WATCH");
    if (!file || !*file || !watchedProgram()) {
        return;
    }
    reportFile = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (const char* slow = std::getenv("FERROTUNE_THREAD_WATCH_SLOW_LOAD_MS")) {
        const long value = std::strtol(slow, nullptr, 10);
        slowLoadMilliseconds = value > 0 && value < 10000 ? value : 0;
    }
}

double monotonicSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void sleepMilliseconds(long milliseconds)
{
    timespec rest{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    const int saved = errno;
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
    errno = saved;
}

template <typename Call>
Call real(const char* name)
{
    // The versions of glibc 2.34 on, where both calls moved into libc.
    return reinterpret_cast<Call>(::dlvsym(RTLD_NEXT, name, "GLIBC_2.34"));
}

__attribute__((noinline)) void report(double at, int loads)
{
    char line[2048];
    int used = std::snprintf(line, sizeof line, "start %.6f %d", at, loads);
    void* frames[10];
    const int count = ::backtrace(frames, 10);
    // Frame 0 is report, 1 the start below.
    for (int frame = 2; frame < count && used < static_cast<int>(sizeof line) - 200; ++frame) {
        Dl_info info{};
        if (!::dladdr(frames[frame], &info) || !info.dli_fname) {
            continue;
        }
        const char* module = std::strrchr(info.dli_fname, '/');
        module = module ? module + 1 : info.dli_fname;
        const char* base = static_cast<const char*>(info.dli_saddr ? info.dli_saddr : info.dli_fbase);
        used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), " %s(%s+0x%lx)", module,
                              info.dli_sname ? info.dli_sname : "",
                              static_cast<unsigned long>(static_cast<const char*>(frames[frame]) - base));
    }
    if (used < static_cast<int>(sizeof line) - 1) {
        line[used++] = '\n';
    }
    const ssize_t written = ::write(reportFile, line, static_cast<std::size_t>(used));
    static_cast<void>(written);
}

} // namespace

extern "C" void* dlopen(const char* file, int mode)
{
    static const OpenCall open = real<OpenCall>("dlopen");
    if (reportFile < 0 || isMainThread()) {
        return open(file, mode);
    }
    ++loadsUnderWay;
    if (slowLoadMilliseconds > 0) {
        sleepMilliseconds(slowLoadMilliseconds);
    }
    void* handle = open(file, mode);
    --loadsUnderWay;
    return handle;
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* argument)
{
    static const StartCall start = real<StartCall>("pthread_create");
    if (reportFile >= 0 && isMainThread()) {
        report(monotonicSeconds(), loadsUnderWay.load());
    }
    return start(thread, attributes, body, argument);
}
