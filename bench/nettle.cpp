// Nettle: des_set_key and des3_set_key (bundle K1, K2, K1) on a context that
// lives for the call, then one multi-block call. Nettle's DES set-up and
// block functions serve both directions from the same context.

#include <nettle/des.h>
#include <nettle/version.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "implementation.hpp"

namespace ri3zed_bench {
namespace {

// Adapts Nettle to the bench's table of four transforms. Each call keys a context on its own
// stack, so calls share no cipher state, and walk_with_padding() then passes the full blocks in
// one call and a padded last block in another. Encrypt selects the block function at compile time,
// since the key set-up is the same either way. A key that Nettle reports as weak ends the process
// here.
[[noreturn]] void weak_key() {
    std::fprintf(stderr, "ri3zed_bench: Nettle refused a weak key\n");
    std::exit(EXIT_FAILURE);
}

template <bool Encrypt>
std::int32_t single_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* key) {
    des_ctx context;
    // des_set_key returns 1 for a good key and 0 for a weak one.
    if (des_set_key(&context, key) != 1) weak_key();
    return walk_with_padding(input, length, output, single_des_pad_byte,
                             [&](const unsigned char* from, unsigned char* to, std::size_t size) {
                                 // Nettle takes the length first, then destination before source,
                                 // the reverse of the lambda's own order.
                                 if constexpr (Encrypt) {
                                     des_encrypt(&context, size, to, from);
                                 } else {
                                     des_decrypt(&context, size, to, from);
                                 }
                             });
}

template <bool Encrypt>
std::int32_t triple_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const TripleKeys& keys) {
    des3_ctx context;
    // The result is 1 only if none of the three 8-byte parts of the bundle is weak.
    if (des3_set_key(&context, keys.bundle) != 1) weak_key();
    // A 24-byte input is one call of 24 bytes with no padding; an empty one sets the key, runs no
    // block and returns 0.
    return walk_with_padding(input, length, output, triple_des_pad_byte,
                             [&](const unsigned char* from, unsigned char* to, std::size_t size) {
                                 if constexpr (Encrypt) {
                                     des3_encrypt(&context, size, to, from);
                                 } else {
                                     des3_decrypt(&context, size, to, from);
                                 }
                             });
}

}  // namespace

const Implementation& nettle_implementation() {
    // Kept in a static because the table below stores only a pointer to its characters.
    static const std::string version = "Nettle " + std::to_string(nettle_version_major()) + "." +
                                       std::to_string(nettle_version_minor());
    static const Implementation implementation{"Nettle",          version.c_str(),
                                               &single_des<true>, &single_des<false>,
                                               &triple_des<true>, &triple_des<false>};
    return implementation;
}

}  // namespace ri3zed_bench
