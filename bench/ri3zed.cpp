// Ri3zed through its exported functions, exactly as a host calls it.

#include "Ri3zed.h"

#include "implementation.hpp"

namespace ri3zed_bench {
namespace {

// Adapts ZuEnc to the table's signature: only the index is passed on, and the library takes the
// key bytes from its own key file. That file must hold the same keys as the bundle for results to
// match the other implementations.
std::int32_t ede_encrypt(const unsigned char* input, std::int32_t length, unsigned char* output,
                         const TripleKeys& keys) {
    return ZuEnc(input, length, output, keys.index);
}

std::int32_t ede_decrypt(const unsigned char* input, std::int32_t length, unsigned char* output,
                         const TripleKeys& keys) {
    return ZuDec(input, length, output, keys.index);
}

}  // namespace

const Implementation& ri3zed_implementation() {
    static const Implementation implementation{"Ri3zed", RI3ZED_BENCH_VERSION, &DesEnc,
                                               &DesDec,  &ede_encrypt,         &ede_decrypt};
    return implementation;
}

}  // namespace ri3zed_bench
