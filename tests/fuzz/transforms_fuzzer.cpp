// The four transforms through the library's exported functions, on a
// fuzzer-chosen function, key or key index, length, contents, output
// position and buffer arrangement. Every output is checked byte for byte
// against OpenSSL's own DES run by this harness on the padded input, and
// decrypted again; bytes around the output are canaries that must survive.
// Calls outside the contract (overlapping buffers, bad length or index) must
// return -1 and touch nothing. The library's own DES engines are driven on
// their own as well, on the same input: the blockwise DES and the
// bitsliced engine in every variant the processor has.
//
// ZuEnc/ZuDec need key material: at start-up the harness writes a key file
// of random throwaway keys, points RI3ZED_KEYS at it, lets the library read
// it once and deletes it again.

// The harness drives OpenSSL's low-level DES on purpose: it is the reference
// the library is held to.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#define OPENSSL_API_COMPAT 0x10100000L

#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/des.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "Ri3zed.h"
#include "fuzz_check.hpp"
#include "transform/des/bitsliced/bitsliced_des.hpp"
#include "transform/des/blockwise/blockwise_des.hpp"
#include "transform/transforms.hpp"

namespace {

constexpr int index_key_count = 32;
constexpr std::size_t block_size = 8;
constexpr std::size_t canary_size = 16;
constexpr std::size_t max_front_offset = 7;

// The throwaway key material the library reads at start-up.
unsigned char index_keys[index_key_count][8];
unsigned char second_key[8];

enum class Function { des_enc, des_dec, zu_enc, zu_dec };

std::int32_t call(Function function, const unsigned char* input, std::int32_t length,
                  unsigned char* output, const unsigned char* key, std::int32_t index) {
    switch (function) {
        case Function::des_enc:
            return DesEnc(input, length, output, key);
        case Function::des_dec:
            return DesDec(input, length, output, key);
        case Function::zu_enc:
            return ZuEnc(input, length, output, index);
        case Function::zu_dec:
            return ZuDec(input, length, output, index);
    }
    std::abort();
}

Function inverse(Function function) {
    switch (function) {
        case Function::des_enc:
            return Function::des_dec;
        case Function::des_dec:
            return Function::des_enc;
        case Function::zu_enc:
            return Function::zu_dec;
        case Function::zu_dec:
            return Function::zu_enc;
    }
    std::abort();
}

bool is_single_des(Function function) {
    return function == Function::des_enc || function == Function::des_dec;
}

bool is_encryption(Function function) {
    return function == Function::des_enc || function == Function::zu_enc;
}

std::size_t rounded_up(std::size_t length) {
    return (length + block_size - 1) / block_size * block_size;
}

// What the function must produce: OpenSSL's DES, block by block, over the
// input completed with the pair's pad byte.
std::vector<unsigned char> reference(Function function, const std::vector<unsigned char>& input,
                                     const unsigned char* key, std::int32_t index) {
    std::vector<unsigned char> padded(input);
    padded.resize(rounded_up(input.size()), is_single_des(function) ? 0x00 : 0x20);
    std::vector<unsigned char> expected(padded.size());
    const int direction = is_encryption(function) ? DES_ENCRYPT : DES_DECRYPT;
    DES_key_schedule first;
    DES_key_schedule second;
    DES_cblock first_key;
    DES_cblock second_key_block;
    std::memcpy(first_key, is_single_des(function) ? key : index_keys[index], 8);
    std::memcpy(second_key_block, second_key, 8);
    DES_set_key_unchecked(&first_key, &first);
    DES_set_key_unchecked(&second_key_block, &second);
    for (std::size_t offset = 0; offset < padded.size(); offset += block_size) {
        auto* in = reinterpret_cast<const_DES_cblock*>(padded.data() + offset);
        auto* out = reinterpret_cast<DES_cblock*>(expected.data() + offset);
        if (is_single_des(function)) {
            DES_ecb_encrypt(in, out, &first, direction);
        } else {
            DES_ecb3_encrypt(in, out, &first, &second, &first, direction);
        }
    }
    return expected;
}

// memcmp without its null-pointer precondition: an empty vector's data()
// may be null.
bool same_bytes(const unsigned char* a, const unsigned char* b, std::size_t size) {
    return std::equal(a, a + size, b);
}

// Whether every byte of the canary region still holds the canary.
bool canaries_intact(std::span<const unsigned char> region, unsigned char canary) {
    return std::all_of(region.begin(), region.end(),
                       [canary](unsigned char byte) { return byte == canary; });
}

void write_throwaway_key_file() {
    FUZZ_CHECK(RAND_bytes(&index_keys[0][0], sizeof index_keys) == 1);
    FUZZ_CHECK(RAND_bytes(second_key, sizeof second_key) == 1);

    std::string text = "# throwaway keys for one fuzzing run\n";
    auto append_entry = [&text](const std::string& name, const unsigned char* key) {
        static constexpr char digits[] = "0123456789abcdef";
        text += name;
        text += ' ';
        for (std::size_t i = 0; i < 8; ++i) {
            text += digits[key[i] >> 4];
            text += digits[key[i] & 0x0f];
        }
        text += '\n';
    };
    for (int index = 0; index < index_key_count; ++index) {
        append_entry(std::to_string(index), index_keys[index]);
    }
    append_entry("second", second_key);

    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                       "/ri3zed-fuzz-keys-XXXXXX";
    const int descriptor = mkstemp(path.data());
    FUZZ_CHECK(descriptor >= 0);
    FUZZ_CHECK(write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    FUZZ_CHECK(close(descriptor) == 0);
    std::memset(text.data(), 0, text.size());
    FUZZ_CHECK(setenv("RI3ZED_KEYS", path.c_str(), 1) == 0);

    // The library reads the file at its first triple-DES call and keeps the
    // keys while it is loaded, so the file is not needed after this call.
    unsigned char block[8] = {};
    const std::int32_t loaded = ZuEnc(block, 8, block, 0);
    unlink(path.c_str());
    FUZZ_CHECK(loaded == 8);
}

// One of the library's own engines, run(input, length, output), on the same
// input, whatever the exported functions chose for this size: OpenSSL's
// bytes, in place and into a buffer with canaries after it.
template <typename Run>
void check_engine(const std::vector<unsigned char>& input,
                  const std::vector<unsigned char>& expected, unsigned char canary, Run&& run) {
    const std::size_t out_length = expected.size();
    std::vector<unsigned char> output(out_length + canary_size, canary);
    run(input.data(), input.size(), output.data());
    FUZZ_CHECK(same_bytes(output.data(), expected.data(), out_length));
    FUZZ_CHECK(canaries_intact({output.data() + out_length, canary_size}, canary));
    std::vector<unsigned char> buffer(input);
    buffer.resize(out_length, canary);
    run(buffer.data(), input.size(), buffer.data());
    FUZZ_CHECK(same_bytes(buffer.data(), expected.data(), out_length));
}

// The transforms on every pair of variants the processor runs (the
// blockwise DES's and the bitsliced engine's, AVX-512 included, a variant
// the processor lacks passed over), through their internal entry points.
void check_own_engines(Function function, const std::vector<unsigned char>& input,
                       const unsigned char* key, std::int32_t index,
                       const std::vector<unsigned char>& expected, unsigned char canary) {
    static constexpr ri3zed::DesOperation operations[] = {
        ri3zed::DesOperation::des_encrypt, ri3zed::DesOperation::des_decrypt,
        ri3zed::DesOperation::ede_encrypt, ri3zed::DesOperation::ede_decrypt};
    const auto operation = operations[static_cast<int>(function)];
    for (const ri3zed::BlockwiseVariant blockwise : ri3zed::blockwise_variants) {
        if (!ri3zed::blockwise_variant_available(blockwise)) continue;
        ri3zed::PreparedKey first;
        ri3zed::PreparedKey second;
        ri3zed::prepare_key(first, index_keys[index], blockwise);
        ri3zed::prepare_key(second, second_key, blockwise);
        for (const ri3zed::BitslicedVariant bitsliced : ri3zed::bitsliced_variants) {
            if (!ri3zed::bitsliced_variant_available(bitsliced)) continue;
            const ri3zed::EngineVariants variants{blockwise, bitsliced};
            check_engine(input, expected, canary,
                         [&](const unsigned char* from, std::size_t length, unsigned char* to) {
                             const auto bytes = static_cast<std::int32_t>(length);
                             if (is_single_des(function)) {
                                 ri3zed::single_des_on(variants, from, bytes, to, key, operation);
                             } else {
                                 ri3zed::triple_des_on(variants, from, bytes, to, first, second,
                                                       operation);
                             }
                         });
        }
    }
}

// A call the contract refuses: -1 and every byte of the arena as it was.
void check_refused(Function function, const unsigned char* input, std::int32_t length,
                   unsigned char* output, const unsigned char* key, std::int32_t index,
                   const std::vector<unsigned char>& arena_before,
                   const std::vector<unsigned char>& arena) {
    FUZZ_CHECK(call(function, input, length, output, key, index) == -1);
    FUZZ_CHECK(arena == arena_before);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    write_throwaway_key_file();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const auto function = static_cast<Function>(provider.ConsumeIntegralInRange<int>(0, 3));
    enum class Arrangement { separate, in_place, overlapping, bad_length, bad_index };
    const auto arrangement = static_cast<Arrangement>(provider.ConsumeIntegralInRange<int>(0, 4));
    const std::size_t front_offset =
        provider.ConsumeIntegralInRange<std::size_t>(0, max_front_offset);
    const auto canary = provider.ConsumeIntegral<unsigned char>();
    unsigned char key[8] = {};
    provider.ConsumeData(key, sizeof key);
    std::int32_t index = provider.ConsumeIntegralInRange<std::int32_t>(0, index_key_count - 1);
    // Junk that in place sits after the input in the last block: the result
    // must not depend on it.
    const std::vector<unsigned char> tail_junk = provider.ConsumeBytes<unsigned char>(block_size);
    const std::int32_t wild = provider.ConsumeIntegral<std::int32_t>();
    const std::vector<unsigned char> input = provider.ConsumeRemainingBytes<unsigned char>();

    const std::size_t length = input.size();
    const std::size_t out_length = rounded_up(length);
    const auto signed_length = static_cast<std::int32_t>(length);

    if (arrangement == Arrangement::bad_index || arrangement == Arrangement::bad_length) {
        if (arrangement == Arrangement::bad_index) {
            if (is_single_des(function)) return 0;
            if (wild >= 0 && wild < index_key_count) return 0;
            index = wild;
        }
        std::int32_t call_length = signed_length;
        if (arrangement == Arrangement::bad_length) {
            if (wild >= 0 && wild <= RI3ZED_MAX_LENGTH) return 0;
            call_length = wild;
        }
        std::vector<unsigned char> arena(front_offset + out_length + canary_size, canary);
        const std::vector<unsigned char> arena_before = arena;
        check_refused(function, input.data(), call_length, arena.data() + front_offset, key, index,
                      arena_before, arena);
        return 0;
    }

    if (arrangement == Arrangement::overlapping) {
        // Output starts inside the input or the input inside the output, but
        // not at the same byte: refused.
        if (length == 0) return 0;
        // shift runs over -(out_length - 1) .. length - 1 without 0: the
        // count of shifts is at least 7, as out_length is at least 8.
        const auto shifts = static_cast<std::uint32_t>(out_length - 1 + length - 1);
        std::int32_t shift = static_cast<std::int32_t>(static_cast<std::uint32_t>(wild) % shifts) -
                             static_cast<std::int32_t>(out_length - 1);
        if (shift >= 0) ++shift;
        const std::size_t input_at = shift < 0 ? static_cast<std::size_t>(-shift) : 0;
        const std::size_t output_at = shift < 0 ? 0 : static_cast<std::size_t>(shift);
        std::vector<unsigned char> arena(out_length + length + canary_size, canary);
        std::copy(input.begin(), input.end(), arena.data() + input_at);
        const std::vector<unsigned char> arena_before = arena;
        check_refused(function, arena.data() + input_at, signed_length, arena.data() + output_at,
                      key, index, arena_before, arena);
        return 0;
    }

    const std::vector<unsigned char> expected = reference(function, input, key, index);
    check_own_engines(function, input, key, index, expected, canary);

    // The output sits at front_offset (any alignment) in an arena of canary
    // bytes; canaries before and after it must survive.
    std::vector<unsigned char> arena(front_offset + out_length + canary_size, canary);
    unsigned char* output = arena.data() + front_offset;
    std::int32_t result;
    if (arrangement == Arrangement::in_place) {
        std::copy(input.begin(), input.end(), output);
        for (std::size_t i = length; i < out_length; ++i) {
            output[i] = tail_junk.empty() ? canary : tail_junk[i % tail_junk.size()];
        }
        result = call(function, output, signed_length, output, key, index);
    } else {
        // The input has exactly length bytes of its own, so any read past it
        // is an overflow that AddressSanitizer reports.
        std::vector<unsigned char> exact_input(input);
        exact_input.shrink_to_fit();
        result = call(function, exact_input.data(), signed_length, output, key, index);
        FUZZ_CHECK(exact_input == input);
    }
    FUZZ_CHECK(result == static_cast<std::int32_t>(out_length));
    FUZZ_CHECK(same_bytes(output, expected.data(), out_length));
    FUZZ_CHECK(canaries_intact({arena.data(), front_offset}, canary));
    FUZZ_CHECK(canaries_intact({output + out_length, canary_size}, canary));

    // The inverse gives back the padded input, in place as well as into a
    // separate buffer.
    std::vector<unsigned char> padded(input);
    padded.resize(out_length, is_single_des(function) ? 0x00 : 0x20);
    std::vector<unsigned char> back(out_length + canary_size, canary);
    FUZZ_CHECK(call(inverse(function), output, static_cast<std::int32_t>(out_length), back.data(),
                    key, index) == static_cast<std::int32_t>(out_length));
    FUZZ_CHECK(same_bytes(back.data(), padded.data(), out_length));
    FUZZ_CHECK(canaries_intact({back.data() + out_length, canary_size}, canary));
    FUZZ_CHECK(call(inverse(function), output, static_cast<std::int32_t>(out_length), output, key,
                    index) == static_cast<std::int32_t>(out_length));
    FUZZ_CHECK(same_bytes(output, padded.data(), out_length));
    return 0;
}
