/* Preloaded into the ri3zed command by the --jobs tests: every new thread is
 * refused (EAGAIN), as where a process may start no more, so that a run
 * that starts a thread fails and one that starts none is unaffected. */

#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    (void)thread;
    (void)attributes;
    (void)start;
    (void)argument;
    return EAGAIN;
}
