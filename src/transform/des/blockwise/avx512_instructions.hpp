#pragma once

// The AVX-512 instructions the blockwise AVX-512 variant is written in, as
// the compiler's intrinsics. Valgrind runs no AVX-512, so the constant-time
// check builds the same variant's source once more on an emulation of these
// in plain C++ (tests/constant_time/emulated/), found in this header's place.

#include <immintrin.h>
