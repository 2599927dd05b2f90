#pragma once

// How deep a call goes into its thread's stack on Windows: the call runs on
// a thread of the test's own, whose committed stack below the caller has
// just been filled with a pattern, and the depth is the distance from the
// caller's frame to the deepest byte the call changed. The caller's frame
// lies a few dozen bytes above the call's, so the figure errs on the deep
// side.

#include <cstddef>
#include <optional>

namespace ri3zed::windows_test {

// The depth in bytes of work(argument); none when no thread could be started
// or its stack was not committed as asked. The work is called straight from
// the frame the depth is counted from, through no wrapper of its own.
std::optional<std::size_t> stack_depth(void (*work)(void*), void* argument);

// The same for a callable: its body runs inside the one function that
// stack_depth calls.
template <typename Work>
std::optional<std::size_t> stack_depth(const Work& work) {
    return stack_depth([](void* argument) { (*static_cast<const Work*>(argument))(); },
                       const_cast<Work*>(&work));
}

}  // namespace ri3zed::windows_test
