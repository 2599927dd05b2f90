// Does the blockwise DES branch on, or index memory by, a secret? Run under
// Valgrind's memcheck, as constant_time_check.cpp runs the other engines: the
// key bytes are marked undefined before the variant prepares them, the
// prepared keys and the data before each operation, and memcheck reports
// every conditional jump and every address that depends on them. Each
// operation's output is then held to OpenSSL's, so that the case cannot pass
// by computing nothing.
//
// Usage: valgrind ri3zed_blockwise_constant_time_check VARIANT (portable or
// avx512); exits 0 when the variant holds, 1 when it does not, 2 when not
// run under Valgrind, and 77 when the processor, as Valgrind shows it, does
// not run the variant.

#include <valgrind/memcheck.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "support/openssl_reference.hpp"
#include "transform/blockwise_des.hpp"

namespace {

using ri3zed::BlockwiseKey;
using ri3zed::BlockwiseVariant;
using ri3zed::DesOperation;
namespace test = ri3zed::test;

constexpr int skipped = 77;
constexpr std::size_t length = ri3zed::blockwise_group_blocks * 8;

struct Variant {
    std::string_view name;
    BlockwiseVariant variant;
    void (*prepare)(BlockwiseKey&, const unsigned char*) noexcept;
};

constexpr Variant variants[] = {
    {"portable", BlockwiseVariant::portable, ri3zed::prepare_blockwise_key_portable},
    {"avx512", BlockwiseVariant::avx512, ri3zed::prepare_blockwise_key_avx512},
};

struct Operation {
    DesOperation operation;
    bool triple;
    bool encrypt;
};

constexpr Operation operations[] = {
    {DesOperation::des_encrypt, false, true},
    {DesOperation::des_decrypt, false, false},
    {DesOperation::ede_encrypt, true, true},
    {DesOperation::ede_decrypt, true, false},
};

// The errors memcheck reports while call runs, the secrets marked undefined
// first.
template <typename Call, typename... Secret>
unsigned errors_with_secrets(Call&& call, Secret&... secrets) {
    for (const auto& [secret, size] : {std::pair<void*, std::size_t>{&secrets, sizeof secrets}...}) {
        VALGRIND_MAKE_MEM_UNDEFINED(secret, size);
    }
    const unsigned before = VALGRIND_COUNT_ERRORS;
    call();
    return VALGRIND_COUNT_ERRORS - before;
}

int check(const Variant& variant) {
    const test::Bytes first_bytes = test::from_hex("133457799bbcdff1");
    const test::Bytes second_bytes = test::from_hex("0e329232ea6d0d73");
    unsigned errors = 0;
    unsigned wrong_outputs = 0;
    for (const Operation& operation : operations) {
        unsigned char first_key[8];
        unsigned char second_key[8];
        std::memcpy(first_key, first_bytes.data(), 8);
        std::memcpy(second_key, second_bytes.data(), 8);
        BlockwiseKey first;
        BlockwiseKey second;
        errors += errors_with_secrets(
            [&] {
                variant.prepare(first, first_key);
                variant.prepare(second, second_key);
            },
            first_key, second_key);
        unsigned char data[length];
        for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
        const test::Bytes input(data, data + length);
        unsigned char output[length];
        errors += errors_with_secrets(
            [&] {
                ri3zed::run_blockwise(variant.variant, {operation.operation, &first, &second, data,
                                                        output, ri3zed::blockwise_group_blocks});
            },
            first, second, data);
        // What came out is compared, not checked for secrets: it is meant to
        // depend on them.
        VALGRIND_MAKE_MEM_DEFINED(output, length);
        const test::Bytes expected =
            operation.triple
                ? test::evp_des_ede_ecb(input, first_bytes, second_bytes, operation.encrypt)
                : test::evp_des_ecb(input, first_bytes, operation.encrypt);
        if (std::memcmp(output, expected.data(), length) != 0) ++wrong_outputs;
    }
    std::printf("blockwise %s: %u errors (none expected), %u of %zu outputs unlike OpenSSL's\n",
                variant.name.data(), errors, wrong_outputs, std::size(operations));
    return errors == 0 && wrong_outputs == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view name = argc > 1 ? argv[1] : "";
    const auto variant = std::find_if(std::begin(variants), std::end(variants),
                                      [&](const Variant& v) { return v.name == name; });
    if (variant == std::end(variants)) {
        std::fputs("usage: ri3zed_blockwise_constant_time_check portable|avx512\n", stderr);
        return 2;
    }
    if (RUNNING_ON_VALGRIND == 0) {
        std::fputs("run this under valgrind\n", stderr);
        return 2;
    }
    if (!ri3zed::blockwise_variant_available(variant->variant)) {
        std::printf("blockwise %s: skipped (the processor, as Valgrind shows it, does not run it)\n",
                    argv[1]);
        return skipped;
    }
    return check(*variant);
}
