/* Preloaded into the ri3zed command by the keys new tests: getrandom() as
 * the system may give it, chosen by RI3ZED_TEST_GETRANDOM.
 *   "ENOSYS", "EPERM": every call fails so (a kernel without the call, a
 *                      sandbox that forbids it);
 *   "short":           every other call is interrupted by a signal (EINTR),
 *                      and the others come back 5 bytes at most, as a large
 *                      request may;
 * anything else, or unset: the system's own. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/types.h>

typedef ssize_t system_getrandom(void* buffer, size_t length, unsigned flags);

ssize_t getrandom(void* buffer, size_t length, unsigned flags) {
    static int interrupted;
    /* An object pointer becomes a function pointer through its bytes. */
    void* const found = dlsym(RTLD_NEXT, "getrandom");
    system_getrandom* system;
    memcpy(&system, &found, sizeof system);
    const char* const mode = getenv("RI3ZED_TEST_GETRANDOM");
    if (mode != NULL && strcmp(mode, "ENOSYS") == 0) {
        errno = ENOSYS;
        return -1;
    }
    if (mode != NULL && strcmp(mode, "EPERM") == 0) {
        errno = EPERM;
        return -1;
    }
    if (mode != NULL && strcmp(mode, "short") == 0) {
        interrupted = !interrupted;
        if (interrupted) {
            errno = EINTR;
            return -1;
        }
        return system(buffer, length < 5 ? length : 5, flags);
    }
    return system(buffer, length, flags);
}
