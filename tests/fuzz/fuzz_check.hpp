#pragma once

#include <cstdio>
#include <cstdlib>

// A failed property aborts, so libFuzzer keeps the input that broke it. The
// message names only the property and where it is checked: never key bytes,
// which a harness may hold.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)
