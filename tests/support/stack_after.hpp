#pragma once

// A test's work run on a stack of its own, filled with a pattern first, and
// that stack as the work left it: what a call leaves below its caller.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstring>
#include <functional>

#include "support/hex.hpp"

namespace ri3zed::test {

inline constexpr std::size_t stack_size = 1 << 20;

// The stack work ran on, once work has returned and its thread has ended.
inline Bytes stack_after(const std::function<void()>& work) {
    void* stack =
        mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) {
        ADD_FAILURE() << "no memory for a stack";
        return {};
    }
    std::memset(stack, 0x5A, stack_size);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, stack_size);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const bool started =
        pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attributes);
    if (started) pthread_join(thread, nullptr);
    EXPECT_TRUE(started) << "no thread on the test's stack";
    const auto* bytes = static_cast<const unsigned char*>(stack);
    Bytes copy(bytes, bytes + stack_size);
    munmap(stack, stack_size);
    return copy;
}

}  // namespace ri3zed::test
