// One variant of the bitsliced engine, chosen by RI3ZED_BITSLICED_WIDTH: the
// build compiles this file once for each width (src/CMakeLists.txt), each
// time for the instruction set that width needs (-msse2 for 128 bits, -mavx2
// for 256), and links all of them. A variant's code runs only once the
// processor has been seen to support it (bitsliced_des.cpp).

#include <cstdint>

#include "transform/bitsliced_des.hpp"
#include "transform/bitsliced_des_engine.hpp"

namespace ri3zed {

#if RI3ZED_BITSLICED_WIDTH == 64

void bitsliced_batches_portable(const BitslicedBatches& batches) noexcept {
    bitsliced::run_batches<std::uint64_t>(batches);
}

#elif RI3ZED_BITSLICED_WIDTH == 128

using Word128 = std::uint64_t __attribute__((vector_size(16)));

void bitsliced_batches_sse2(const BitslicedBatches& batches) noexcept {
    bitsliced::run_batches<Word128>(batches);
}

#elif RI3ZED_BITSLICED_WIDTH == 256

using Word256 = std::uint64_t __attribute__((vector_size(32)));

void bitsliced_batches_avx2(const BitslicedBatches& batches) noexcept {
    bitsliced::run_batches<Word256>(batches);
}

#else
#error "RI3ZED_BITSLICED_WIDTH must be 64, 128 or 256"
#endif

}  // namespace ri3zed
