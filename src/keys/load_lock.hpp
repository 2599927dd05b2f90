#pragma once

// A lock that needs no initialisation at load time (it is constant
// initialised) and no heap, for the one-time read of the key file.

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace ri3zed {

class LoadLock {
public:
    constexpr LoadLock() noexcept = default;
    LoadLock(const LoadLock&) = delete;
    LoadLock& operator=(const LoadLock&) = delete;

#if defined(_WIN32)
    void lock() noexcept { AcquireSRWLockExclusive(&lock_); }
    void unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
#else
    void lock() noexcept { pthread_mutex_lock(&lock_); }
    void unlock() noexcept { pthread_mutex_unlock(&lock_); }

private:
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
#endif
};

class LoadLockGuard {
public:
    explicit LoadLockGuard(LoadLock& lock) noexcept : lock_(lock) { lock_.lock(); }
    ~LoadLockGuard() { lock_.unlock(); }
    LoadLockGuard(const LoadLockGuard&) = delete;
    LoadLockGuard& operator=(const LoadLockGuard&) = delete;

private:
    LoadLock& lock_;
};

}  // namespace ri3zed
