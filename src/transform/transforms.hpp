#pragma once

// The two cipher pairs in ECB over caller-owned buffers: single DES under the
// caller's key, padded with 0x00, and two-key triple DES (K1, K2, K1), padded
// with spaces. Both run on the one ECB walker (ecb_walker.hpp); nothing here
// allocates.
//
// Every DES here is the library's own, and none looks anything up by key or
// data or branches on them, at any length, in key preparation as in the
// rounds: calls of a few blocks run on the blockwise DES, longer ones on a
// plan (call_plan.hpp) that gives the bulk to the widest bitsliced batches
// and the rest to whatever finishes it cheapest.

#include <cstdint>

#include "transform/call_plan.hpp"
#include "transform/des/bitsliced/bitsliced_des.hpp"
#include "transform/des/blockwise/blockwise_des.hpp"
#include "transform/des/des_operation.hpp"
#include "transform/ecb_walker.hpp"

namespace ri3zed {

// Each pair reads exactly length bytes of input and writes exactly
// output_length(length) bytes of output, the final partial block completed
// with the pair's pad byte, and returns output_length(length). The output is
// bare cipher blocks: decryption removes no padding.
//
// The caller guarantees the buffer contract: 0 <= length <= 2^31 - 8, valid
// pointers for length > 0, and output either equal to (in place) or disjoint
// from input. Keys point to 8 bytes each and are used exactly as they are
// (parity ignored, weak keys accepted).

// Single DES under key, pad byte 0x00: operation is des_encrypt or
// des_decrypt.
std::int32_t single_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* key, DesOperation operation) noexcept;

// A DES key made ready for the transforms, in both engines' forms. Only read
// by them, so one prepared key may serve any number of calls and threads at
// once. It holds the key's secrets: wipe it when done.
struct PreparedKey {
    BlockwiseKey blockwise;  // for calls of a few blocks
    BitslicedKey bitsliced;  // for calls of many blocks
};

// Prepares the 8 key bytes exactly as they are (parity ignored, weak keys
// accepted), with the blockwise variant's key preparation.
void prepare_key(PreparedKey& prepared, const unsigned char* key,
                 BlockwiseVariant variant = fastest_blockwise_variant()) noexcept;

// Two-key triple DES under first and second (TDEA keying option 2, bundle
// K1, K2, K1), pad byte 0x20 (a space): operation is ede_encrypt or
// ede_decrypt. The keys come prepared: the triple-DES keys are the key
// store's, prepared once when the key material is read.
std::int32_t triple_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const PreparedKey& first, const PreparedKey& second,
                        DesOperation operation) noexcept;

// The same on the variants given, which must be available: what the tests
// use to reach each variant.
std::int32_t single_des_on(const EngineVariants& variants, const unsigned char* input,
                           std::int32_t length, unsigned char* output, const unsigned char* key,
                           DesOperation operation) noexcept;
std::int32_t triple_des_on(const EngineVariants& variants, const unsigned char* input,
                           std::int32_t length, unsigned char* output, const PreparedKey& first,
                           const PreparedKey& second, DesOperation operation) noexcept;

}  // namespace ri3zed
