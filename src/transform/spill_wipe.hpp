#pragma once

// What an engine's frames leave below the caller's once they return. The
// engines wipe every secret they keep, but a compiler keeps what it likes in
// spill slots of its own, and 32-bit x86 code, with its 8 registers of each
// kind, spills keys, round keys and blocks there all the time; x86-64 and
// ARM64 code keeps them in registers. GCC's s390x code spills round keys as
// well (the stack-residue test finds them there), and a processor family
// without variants of its own is treated so too, RISC-V among them. So in
// such a build a call ends by wiping as much stack below it as its engines'
// frames took: a frame of that size, where the engines' frames were. The
// stack-residue test holds every build to wiping enough, the stack-depth
// test to wiping no deeper than the header's figures.

#include <cstdint>

#include "transform/call_plan.hpp"

namespace ri3zed {

// After a call run on plan (on the blockwise variant given).
void wipe_engine_spills(const CallPlan& plan, BlockwiseVariant blockwise) noexcept;

// After a key preparation on the blockwise variant given.
void wipe_key_preparation_spills(BlockwiseVariant blockwise) noexcept;

}  // namespace ri3zed
