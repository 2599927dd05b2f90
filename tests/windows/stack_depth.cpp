#include "stack_depth.hpp"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace ri3zed::windows_test {
namespace {

// The stack each measuring thread asks for. Without
// STACK_SIZE_PARAM_IS_A_RESERVATION CreateThread commits it up front, so
// the whole of it can be painted without touching the guard page below the
// committed part, which would move the stack's limit (Wine commits a
// thread's whole stack whatever is asked).
constexpr SIZE_T stack_size = SIZE_T{1} << 20;
// Less committed stack than this below the caller means the thread did not
// get what it asked for, and a measurement would say little.
constexpr std::size_t least_painted = stack_size / 2;
constexpr unsigned char paint = 0x5A;

struct Run {
    void (*work)(void*);
    void* argument;
    unsigned char* bottom;  // the lowest byte of the committed stack
    bool measured;
    std::size_t depth;
};

// The lowest address of the committed, readable and writable pages that run
// without a gap up to the one holding address: the stack below it is the
// guard page, or reserved and not yet committed. nullptr when address itself
// is not on such a page.
unsigned char* committed_bottom(const void* address) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(address, &region, sizeof region) == 0) return nullptr;
    // VirtualQuery describes pages from the one asked about upwards, so the
    // walk starts at the bottom of the stack's reservation.
    auto* next = static_cast<unsigned char*>(region.AllocationBase);
    const void* reservation = region.AllocationBase;
    unsigned char* bottom = nullptr;
    while (next <= address && VirtualQuery(next, &region, sizeof region) != 0 &&
           region.AllocationBase == reservation) {
        const bool usable = region.State == MEM_COMMIT && region.Protect == PAGE_READWRITE;
        if (!usable) {
            bottom = nullptr;
        } else if (bottom == nullptr) {
            bottom = static_cast<unsigned char*>(region.BaseAddress);
        }
        next = static_cast<unsigned char*>(region.BaseAddress) + region.RegionSize;
    }
    return next > address ? bottom : nullptr;
}

// Fills the stack from its committed bottom to a little below this
// function's own frame: the work, called by the caller once this has
// returned, starts above that point and writes below it.
[[gnu::noinline]] void paint_below_here(unsigned char* bottom) {
    volatile unsigned char here = 0;
    const auto top = reinterpret_cast<std::uintptr_t>(&here) - 512;
    std::memset(bottom, paint, top - reinterpret_cast<std::uintptr_t>(bottom));
}

[[gnu::noinline]] void measure(Run& run) {
    volatile unsigned char mark = 0;
    const auto* caller = const_cast<const unsigned char*>(&mark);
    if (static_cast<std::size_t>(caller - run.bottom) < least_painted) return;
    paint_below_here(run.bottom);
    run.work(run.argument);
    const auto* from = run.bottom;
    while (from < caller && *from == paint) ++from;
    run.depth = static_cast<std::size_t>(caller - from);
    run.measured = true;
}

DWORD WINAPI measure_on_this_thread(void* argument) {
    auto& run = *static_cast<Run*>(argument);
    volatile unsigned char here = 0;
    run.bottom = committed_bottom(const_cast<const unsigned char*>(&here));
    if (run.bottom != nullptr) measure(run);
    return 0;
}

}  // namespace

std::optional<std::size_t> stack_depth(void (*work)(void*), void* argument) {
    Run run{work, argument, nullptr, false, 0};
    HANDLE thread = CreateThread(nullptr, stack_size, measure_on_this_thread, &run, 0, nullptr);
    if (thread == nullptr) return std::nullopt;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    if (!run.measured) return std::nullopt;
    return run.depth;
}

}  // namespace ri3zed::windows_test
