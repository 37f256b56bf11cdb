/* Loaded with LD_PRELOAD into daduzozi set/unset by edit_safety_test.py:
 * acts once at one step of an edit, deterministically, what a hostile
 * user or an operator could do at that moment.
 *
 *   DADUZOZI_SHIM_AT  lock    when FILE.lock is made (an exclusive create of
 *                             a name ending in ".lock")
 *                     fsync   at the first fsync before the rename
 *                     directory-fsync  at the first fsync after it
 *                     rename  at the rename of FILE.lock
 *   DADUZOZI_SHIM_DO  swap    replace DADUZOZI_SHIM_FILE by a symbolic link
 *                             to DADUZOZI_SHIM_SECRET
 *                     fifo    replace DADUZOZI_SHIM_FILE by a FIFO
 *                     signal:N  raise signal N
 *                     fail:N  fail the call with errno N
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int done;
static int renamed;

static int ends_with_lock(const char *path) {
    size_t length = strlen(path);
    return length >= 5 && strcmp(path + length - 5, ".lock") == 0;
}

static void swap_file(void) {
    const char *file = getenv("DADUZOZI_SHIM_FILE");
    const char *secret = getenv("DADUZOZI_SHIM_SECRET");
    if (!file || !secret || unlink(file) != 0 || symlink(secret, file) != 0) {
        perror("edit_shim: swap");
        abort();
    }
}

/* Returns -1 (errno set) when the call must fail, 0 when it goes ahead. */
static int act_at(const char *step) {
    const char *at = getenv("DADUZOZI_SHIM_AT");
    const char *action = getenv("DADUZOZI_SHIM_DO");
    if (done || !at || !action || strcmp(at, step) != 0)
        return 0;
    done = 1;
    if (strcmp(action, "swap") == 0) {
        swap_file();
        return 0;
    }
    if (strcmp(action, "fifo") == 0) {
        const char *file = getenv("DADUZOZI_SHIM_FILE");
        if (!file || unlink(file) != 0 || mkfifo(file, 0600) != 0) {
            perror("edit_shim: fifo");
            abort();
        }
        return 0;
    }
    if (strncmp(action, "signal:", 7) == 0) {
        raise(atoi(action + 7));
        return 0;
    }
    if (strncmp(action, "fail:", 5) == 0) {
        errno = atoi(action + 5);
        return -1;
    }
    fprintf(stderr, "edit_shim: unknown action %s\n", action);
    abort();
}

/* The libc function this one stands in for, copied into `*function` (ISO C
 * has no conversion from dlsym's object pointer to a function pointer). */
static void next(const char *name, void *function, size_t size) {
    void *found = dlsym(RTLD_NEXT, name);
    if (!found || size != sizeof found) {
        fprintf(stderr, "edit_shim: no %s\n", name);
        abort();
    }
    memcpy(function, &found, size);
}

#define NEXT(name, function) next(name, &(function), sizeof(function))

static mode_t mode_argument(int flags, va_list arguments) {
    return (flags & O_CREAT) ? (mode_t)va_arg(arguments, int) : 0;
}

static int before_open(const char *path, int flags) {
    if ((flags & O_CREAT) && (flags & O_EXCL) && ends_with_lock(path))
        return act_at("lock");
    return 0;
}

#define OPEN_SHIM(name)                                                                            \
    int name(const char *path, int flags, ...) {                                                   \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        mode_t mode = mode_argument(flags, arguments);                                             \
        va_end(arguments);                                                                         \
        if (before_open(path, flags) != 0)                                                         \
            return -1;                                                                             \
        int (*real)(const char *, int, ...);                                                       \
        NEXT(#name, real);                                                                         \
        return real(path, flags, mode);                                                            \
    }

#define OPENAT_SHIM(name)                                                                          \
    int name(int directory, const char *path, int flags, ...) {                                    \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        mode_t mode = mode_argument(flags, arguments);                                             \
        va_end(arguments);                                                                         \
        if (before_open(path, flags) != 0)                                                         \
            return -1;                                                                             \
        int (*real)(int, const char *, int, ...);                                                  \
        NEXT(#name, real);                                                                         \
        return real(directory, path, flags, mode);                                                 \
    }

OPEN_SHIM(open)
OPEN_SHIM(open64)
OPENAT_SHIM(openat)
OPENAT_SHIM(openat64)

int fsync(int fd) {
    if (act_at(renamed ? "directory-fsync" : "fsync") != 0)
        return -1;
    int (*real)(int);
    NEXT("fsync", real);
    return real(fd);
}

int rename(const char *from, const char *to) {
    if (ends_with_lock(from) && act_at("rename") != 0)
        return -1;
    int (*real)(const char *, const char *);
    NEXT("rename", real);
    int result = real(from, to);
    renamed |= result == 0;
    return result;
}

int renameat(int from_directory, const char *from, int to_directory, const char *to) {
    if (ends_with_lock(from) && act_at("rename") != 0)
        return -1;
    int (*real)(int, const char *, int, const char *);
    NEXT("renameat", real);
    int result = real(from_directory, from, to_directory, to);
    renamed |= result == 0;
    return result;
}
