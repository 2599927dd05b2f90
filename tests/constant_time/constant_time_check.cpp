// Does a bulk call branch on, or index memory by, a secret? Run under
// Valgrind's memcheck: the key and the data are marked undefined before the
// call, and memcheck reports every conditional jump and every address that
// depends on them. A constant-time call reports nothing.
//
// The exported calls are checked as a host makes them; the bitsliced engine
// on its own, variant by variant, and the AVX-512 variant's logic built
// without AVX-512 (avx512_logic.cpp: memcheck runs no AVX-512), each with
// its output held to OpenSSL's so that a case cannot pass by computing
// nothing. The last case runs OpenSSL's table DES the same way and must
// report errors: it shows the check is not blind.
//
// Usage: valgrind ri3zed_constant_time_check CASE; exits 0 when the case
// holds, 1 when it does not, 2 when not run under Valgrind, and 77 when the
// case's variant does not run here (under Valgrind: its CPUID is what
// counts).

#include <valgrind/memcheck.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "Ri3zed.h"
#include "avx512_logic.hpp"
#include "support/openssl_reference.hpp"
#include "transform/bitsliced_des.hpp"
#include "transform/des_primitive.hpp"
#include "transform/transforms.hpp"

namespace {

using ri3zed::BitslicedKey;
using ri3zed::BitslicedVariant;
using ri3zed::DesOperation;
namespace test = ri3zed::test;

// A bulk call: large enough for the constant-time engine whatever the
// measured takeover size.
constexpr std::int32_t bulk_length = 4096 + 5;  // and a partial last block

// Room for three batches of the widest variant, 512 blocks, and a block.
constexpr std::size_t buffer_size = 3 * 512 * 8 + 8;
constexpr int skipped = 77;

unsigned char data[buffer_size];
unsigned char output[buffer_size];

template <typename T>
void mark_secret(T& object) {
    VALGRIND_MAKE_MEM_UNDEFINED(&object, sizeof object);
}

// The errors memcheck found while call ran.
template <typename Call>
unsigned errors_during(Call&& call) {
    const unsigned before = VALGRIND_COUNT_ERRORS;
    call();
    return VALGRIND_COUNT_ERRORS - before;
}

unsigned single_des_case(bool encrypt) {
    unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
    std::memset(data, 0x5a, sizeof data);
    mark_secret(key);
    mark_secret(data);
    return errors_during([&] { (encrypt ? DesEnc : DesDec)(data, bulk_length, output, key); });
}

// ZuEnc/ZuDec run on keys prepared when the key file is read; the secrets
// of a call are those prepared keys and the data.
unsigned triple_des_case(ri3zed::CipherDirection direction) {
    const unsigned char first[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const unsigned char second[8] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    ri3zed::PreparedKey first_key;
    ri3zed::PreparedKey second_key;
    ri3zed::prepare_key(first_key, first);
    ri3zed::prepare_key(second_key, second);
    std::memset(data, 0x5a, sizeof data);
    mark_secret(first_key);
    mark_secret(second_key);
    mark_secret(data);
    return errors_during(
        [&] { ri3zed::triple_des(data, bulk_length, output, first_key, second_key, direction); });
}

// OpenSSL's DES looks its S-boxes up by secret bits: memcheck must see it.
unsigned table_des_case() {
    const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
    ri3zed::KeySchedule schedule;
    ri3zed::set_key_unchecked(schedule, key);
    std::memset(data, 0x5a, sizeof data);
    mark_secret(schedule);
    mark_secret(data);
    return errors_during([&] {
        for (std::int32_t offset = 0; offset + 8 <= bulk_length; offset += 8) {
            ri3zed::des_encrypt_block(data + offset, output + offset, schedule);
        }
    });
}

// The bitsliced engine on its own: each operation over three batches and a
// partial block, so that whole batches run straight from the input and the
// rest through the call's own last batch. The AVX-512 logic takes whole
// batches only, as a variant's entry point does; the last batch's handling
// is the same code for every variant and checked with the others.
struct BitslicedCase {
    std::string_view name;
    BitslicedVariant variant;
    bool avx512_logic;
};

constexpr BitslicedCase bitsliced_cases[] = {
    {"bitsliced_portable", BitslicedVariant::portable, false},
    {"bitsliced_sse2", BitslicedVariant::sse2, false},
    {"bitsliced_avx2", BitslicedVariant::avx2, false},
    {"bitsliced_avx512", BitslicedVariant::avx512, false},
    {"bitsliced_avx512_logic", BitslicedVariant::avx512, true},
};

struct Operation {
    DesOperation operation;
    bool triple;
    bool encrypt;
    unsigned char pad_byte;
};

constexpr Operation bitsliced_operations[] = {
    {DesOperation::des_encrypt, false, true, 0x00},
    {DesOperation::des_decrypt, false, false, 0x00},
    {DesOperation::ede_encrypt, true, true, 0x20},
    {DesOperation::ede_decrypt, true, false, 0x20},
};

struct Outcome {
    unsigned errors = 0;
    unsigned wrong_outputs = 0;
};

// The case's variant runs here: the AVX-512 logic is built for AVX2 on x86.
bool runs_here(const BitslicedCase& check) {
    return ri3zed::bitsliced_variant_available(check.avx512_logic ? BitslicedVariant::avx2
                                                                  : check.variant);
}

Outcome bitsliced_case(const BitslicedCase& check) {
    const std::size_t batch_bytes = ri3zed::bitsliced_batch_blocks(check.variant) * 8;
    const std::size_t length = check.avx512_logic ? 3 * batch_bytes : 3 * batch_bytes + 5;
    const std::size_t rounded = (length + 7) / 8 * 8;
    const test::Bytes first_bytes = test::from_hex("133457799bbcdff1");
    const test::Bytes second_bytes = test::from_hex("0e329232ea6d0d73");
    Outcome outcome;
    for (const Operation& operation : bitsliced_operations) {
        for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
        const test::Bytes input(data, data + length);
        BitslicedKey first;
        BitslicedKey second;
        ri3zed::prepare_bitsliced_key(first, first_bytes.data());
        ri3zed::prepare_bitsliced_key(second, second_bytes.data());
        mark_secret(first);
        mark_secret(second);
        mark_secret(data);
        outcome.errors += errors_during([&] {
            if (check.avx512_logic) {
                test::avx512_logic_batches(
                    {operation.operation, &first, &second, data, output, length / batch_bytes});
            } else {
                ri3zed::bitsliced_ecb(check.variant, operation.operation, first, second, data,
                                      length, output, operation.pad_byte);
            }
        });
        // What came out is compared, not checked for secrets: it is meant to
        // depend on them.
        VALGRIND_MAKE_MEM_DEFINED(output, rounded);
        const test::Bytes blocks = test::padded(input, operation.pad_byte);
        const test::Bytes expected =
            operation.triple
                ? test::evp_des_ede_ecb(blocks, first_bytes, second_bytes, operation.encrypt)
                : test::evp_des_ecb(blocks, first_bytes, operation.encrypt);
        if (std::memcmp(output, expected.data(), rounded) != 0) ++outcome.wrong_outputs;
    }
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    if (!RUNNING_ON_VALGRIND) {
        std::fputs("run this under valgrind\n", stderr);
        return 2;
    }
    const std::string_view name = argc > 1 ? argv[1] : "";
    if (name == "table_des_is_seen") {
        const unsigned errors = table_des_case();
        std::printf("%s: %u errors (some expected)\n", argv[1], errors);
        return errors > 0 ? 0 : 1;
    }
    for (const BitslicedCase& check : bitsliced_cases) {
        if (name != check.name) continue;
        if (!runs_here(check)) {
            std::printf("%s: skipped (the processor, as Valgrind shows it, does not run it)\n",
                        argv[1]);
            return skipped;
        }
        const Outcome outcome = bitsliced_case(check);
        std::printf("%s: %u errors (none expected), %u of %zu outputs unlike OpenSSL's\n", argv[1],
                    outcome.errors, outcome.wrong_outputs, std::size(bitsliced_operations));
        return outcome.errors == 0 && outcome.wrong_outputs == 0 ? 0 : 1;
    }
    unsigned errors = 0;
    if (name == "des_enc") {
        errors = single_des_case(true);
    } else if (name == "des_dec") {
        errors = single_des_case(false);
    } else if (name == "zu_enc") {
        errors = triple_des_case(ri3zed::CipherDirection::encrypt);
    } else if (name == "zu_dec") {
        errors = triple_des_case(ri3zed::CipherDirection::decrypt);
    } else {
        std::fputs(
            "usage: ri3zed_constant_time_check des_enc|des_dec|zu_enc|zu_dec|table_des_is_seen|\n"
            "    bitsliced_portable|bitsliced_sse2|bitsliced_avx2|bitsliced_avx512|\n"
            "    bitsliced_avx512_logic\n",
            stderr);
        return 2;
    }
    std::printf("%s: %u errors (none expected)\n", argv[1], errors);
    return errors == 0 ? 0 : 1;
}
