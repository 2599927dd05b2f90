#pragma once

// How deep a piece of work goes into its thread's stack: the work runs on a
// stack of the test's own, whose every byte below the caller has just been
// filled with a pattern, and the depth is the distance from the caller's
// frame to the deepest byte the work changed. The caller's frame lies a few
// dozen bytes above the work's, so the figure errs on the deep side.

#include <cstddef>

namespace ri3zed::test {

// The depth in bytes of work(argument), or 0 when no thread could be
// started. The work is called straight from the frame the depth is counted
// from, through no wrapper of its own.
std::size_t stack_depth(void (*work)(void*), void* argument);

// The same for a callable: its body runs inside the one function that
// stack_depth calls.
template <typename Work>
std::size_t stack_depth(const Work& work) {
    return stack_depth([](void* argument) { (*static_cast<const Work*>(argument))(); },
                       const_cast<Work*>(&work));
}

}  // namespace ri3zed::test
