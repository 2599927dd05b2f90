/*
 * Measures stack use by running the work on a thread whose stack is a fresh 1 MiB mapping. On that
 * thread the free part is painted, the work runs, and a scan finds the lowest changed byte. The
 * result comes back through a Run in the starting frame.
 */
#include "support/stack_depth.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace ri3zed::test {
namespace {

constexpr std::size_t stack_size = std::size_t{1} << 20;
constexpr unsigned char paint = 0x5A;

struct Run {
    void (*work)(void*);
    void* argument;
    unsigned char* stack;
    std::size_t depth;
};

// Fills the stack from its bottom to a little below this function's own
// frame: the work, called by the caller once this has returned, starts
// above that point and writes below it.
[[gnu::noinline]] void paint_below_here(unsigned char* stack) {
    volatile unsigned char here = 0;
    // The 512-byte gap keeps memset from painting over live frames, its own included.
    const auto top = reinterpret_cast<std::uintptr_t>(&here) - 512;
    std::memset(stack, paint, top - reinterpret_cast<std::uintptr_t>(stack));
}

[[gnu::noinline]] void measure(Run& run) {
    paint_below_here(run.stack);
    volatile unsigned char mark = 0;
    run.work(run.argument);
    // The stack grows down, so the scan climbs from the lowest address; a deepest byte that the
    // work itself set to 0x5A counts as untouched.
    const auto* from = run.stack;
    const auto* caller = const_cast<const unsigned char*>(&mark);
    while (from < caller && *from == paint) ++from;
    run.depth = static_cast<std::size_t>(caller - from);
}

}  // namespace

std::size_t stack_depth(void (*work)(void*), void* argument) {
    void* stack =
        mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return 0;
    Run run{work, argument, static_cast<unsigned char*>(stack), 0};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, stack_size);
    pthread_t thread;
    const bool started = pthread_create(
                             &thread, &attributes,
                             [](void* argument) -> void* {
                                 measure(*static_cast<Run*>(argument));
                                 return nullptr;
                             },
                             &run) == 0;
    pthread_attr_destroy(&attributes);
    // The join must come before munmap and the read of run.depth, as the thread uses both the
    // stack and run.
    if (started) pthread_join(thread, nullptr);
    munmap(stack, stack_size);
    return started ? run.depth : 0;
}

}  // namespace ri3zed::test
