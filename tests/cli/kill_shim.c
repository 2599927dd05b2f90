/* Preloaded into the ri3zed command by the -o tests: the command is killed
 * with SIGKILL at a chosen step of putting its output in place, as a kill -9
 * or the out-of-memory killer may strike there, chosen by RI3ZED_TEST_KILL:
 *   "after_link":    as soon as linkat() has given a file a name;
 *   "before_rename": when renameat() is called, before it runs;
 * anything else, or unset: no kill. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int system_linkat(int, const char*, int, const char*, int);
typedef int system_renameat(int, const char*, int, const char*);

static int kill_at(const char* step) {
    const char* const chosen = getenv("RI3ZED_TEST_KILL");
    return chosen != NULL && strcmp(chosen, step) == 0;
}

int linkat(int old_folder, const char* old_path, int new_folder, const char* new_path, int flags) {
    /* An object pointer becomes a function pointer through its bytes. */
    void* const found = dlsym(RTLD_NEXT, "linkat");
    system_linkat* system;
    memcpy(&system, &found, sizeof system);
    const int result = system(old_folder, old_path, new_folder, new_path, flags);
    if (result == 0 && kill_at("after_link")) kill(getpid(), SIGKILL);
    return result;
}

int renameat(int old_folder, const char* old_path, int new_folder, const char* new_path) {
    void* const found = dlsym(RTLD_NEXT, "renameat");
    system_renameat* system;
    memcpy(&system, &found, sizeof system);
    if (kill_at("before_rename")) kill(getpid(), SIGKILL);
    return system(old_folder, old_path, new_folder, new_path);
}
