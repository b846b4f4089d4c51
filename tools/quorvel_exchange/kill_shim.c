/* Test-only LD_PRELOAD library for the kill tests: counts the calls that decide what a crash
 * leaves on disk (rename, unlink, truncate, fsync, fdatasync and positioned writes) and sends
 * itself SIGKILL right before call number KILL_AT. With KILL_COUNT=FILE the number of calls made
 * so far is written there after each call, so a driver learns how many kill points a run has. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/syscall.h>
#include <unistd.h>

static long g_calls;
static long g_kill_at = -1;

static void count_call(void) {
    if (g_kill_at < 0) {
        const char* at = getenv("KILL_AT");
        g_kill_at = at ? atol(at) : 0;
    }
    if (++g_calls == g_kill_at) raise(SIGKILL);
    const char* report = getenv("KILL_COUNT");
    if (report) {
        /* Plain system calls: the counted functions must not count themselves. */
        int fd = (int)syscall(SYS_openat, AT_FDCWD, report, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            char text[32];
            int n = snprintf(text, sizeof text, "%ld\n", g_calls);
            syscall(SYS_write, fd, text, (size_t)n);
            syscall(SYS_close, fd);
        }
    }
}

#define COUNTED(ret, name, params, args)                                \
    ret name params {                                                   \
        static ret(*real) params;                                       \
        if (!real) real = (ret(*) params)dlsym(RTLD_NEXT, #name);       \
        count_call();                                                   \
        return real args;                                               \
    }

COUNTED(int, rename, (const char* a, const char* b), (a, b))
COUNTED(int, renameat, (int fa, const char* a, int fb, const char* b), (fa, a, fb, b))
COUNTED(int, unlink, (const char* a), (a))
COUNTED(int, unlinkat, (int fd, const char* a, int flags), (fd, a, flags))
COUNTED(int, remove, (const char* a), (a))
COUNTED(int, truncate, (const char* a, off_t n), (a, n))
COUNTED(int, ftruncate, (int fd, off_t n), (fd, n))
COUNTED(int, fsync, (int fd), (fd))
COUNTED(int, fdatasync, (int fd), (fd))
COUNTED(ssize_t, pwrite, (int fd, const void* b, size_t n, off_t at), (fd, b, n, at))
COUNTED(ssize_t, pwrite64, (int fd, const void* b, size_t n, off_t at), (fd, b, n, at))
