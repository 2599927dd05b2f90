#pragma once

// The Windows host tests' whole harness: each check prints one line, "ok" or
// "FAIL", with the name of what it shows, and the program's exit status is
// the number of failures. Nothing here ever prints buffer contents or keys.

#include <cstdio>

namespace ri3zed::windows_test {

inline int failures = 0;

inline bool check(bool passed, const char* what) {
    std::printf("%s %s\n", passed ? "ok  " : "FAIL", what);
    std::fflush(stdout);
    if (!passed) ++failures;
    return passed;
}

// The same for checks whose name has two parts, a case and an aspect of it.
inline bool check(bool passed, const char* what, const char* aspect) {
    std::printf("%s %s: %s\n", passed ? "ok  " : "FAIL", what, aspect);
    std::fflush(stdout);
    if (!passed) ++failures;
    return passed;
}

}  // namespace ri3zed::windows_test
