/* Preloaded into a kestrel process by kill_test.py: counts the calls after which a crash leaves a
 * different state on the disk (rename, unlink, truncate, sync) and kills the process with SIGKILL
 * right before call number KILL_SHIM_AT. With KILL_SHIM_REPORT=FILE the count so far is written
 * to FILE after every counted call, so the driver learns how many points there are to try. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static long calls;
static long kill_at = -1;

static void report(void) {
    const char* path = getenv("KILL_SHIM_REPORT");
    if (!path) return;
    FILE* f = fopen(path, "w");
    if (!f) return;
    fprintf(f, "%ld\n", calls);
    fclose(f);
}

static void step(void) {
    if (kill_at < 0) {
        const char* at = getenv("KILL_SHIM_AT");
        kill_at = at ? atol(at) : 0;
    }
    ++calls;
    if (kill_at > 0 && calls == kill_at) raise(SIGKILL);
    report();
}

#define COUNTED(ret, name, params, args)                              \
    ret name params {                                                 \
        static ret(*real) params;                                     \
        if (!real) real = (ret(*) params)dlsym(RTLD_NEXT, #name);     \
        step();                                                       \
        return real args;                                             \
    }

COUNTED(int, rename, (const char* a, const char* b), (a, b))
COUNTED(int, renameat, (int fa, const char* a, int fb, const char* b), (fa, a, fb, b))
COUNTED(int, unlink, (const char* a), (a))
COUNTED(int, unlinkat, (int fd, const char* a, int flags), (fd, a, flags))
COUNTED(int, ftruncate, (int fd, off_t n), (fd, n))
COUNTED(int, fsync, (int fd), (fd))
COUNTED(int, fdatasync, (int fd), (fd))
