#pragma once

// DES and two-key triple DES on a few blocks at once, table-driven: the
// S-boxes and P merged into eight tables of 64 words, looked up by the
// round function's 6-bit inputs. One block's 16 rounds run one after
// another, each waiting on the one before, so the engine runs up to four
// blocks side by side and the processor overlaps their rounds. It serves
// calls of a few blocks, too short for the bitsliced engine to pay off; its
// lookups are indexed by key and data, which is why calls of many blocks do
// not take it. Nothing here allocates.

#include <cstddef>
#include <cstdint>

#include "transform/des_operation.hpp"

namespace ri3zed {

// A DES key in this engine's form: each round's 48-bit key as two words,
// its 6-bit groups placed where the round function XORs them in. It holds
// the key's secrets: wipe it when done.
struct InterleavedKey {
    std::uint32_t round_keys[16][2];
};

// The 8 key bytes exactly as they are (parity ignored, weak keys accepted).
void prepare_interleaved_key(InterleavedKey& prepared, const unsigned char* key) noexcept;

// Blocks the engine runs side by side.
inline constexpr std::size_t interleaved_lanes = 4;

// ECB over length bytes of input into output: every whole block, then a
// final partial block completed with pad_byte. Reads exactly length bytes
// and writes exactly length rounded up to a multiple of 8. output may equal
// input (in place) or be disjoint from it. second is only read by the
// triple-DES operations. Stack: under 200 bytes.
void interleaved_ecb(DesOperation operation, const InterleavedKey& first,
                     const InterleavedKey& second, const unsigned char* input, std::size_t length,
                     unsigned char* output, unsigned char pad_byte) noexcept;

}  // namespace ri3zed
