// Does a call branch on, or index memory by, a secret? Run under Valgrind's
// memcheck: the key and the data are marked undefined before the call, and
// memcheck reports every conditional jump and every address that depends on
// them. A constant-time call reports nothing.
//
// Each group below is a table run in one process: the four functions, each
// at every length of lengths_for() (the short lengths, each engine boundary
// either side, and a long call), or for key preparation each way of
// preparing a key on a few keys. Every case's result is held to OpenSSL's,
// computed on a defined copy of its input, so that a case cannot pass by
// computing nothing. The last group runs OpenSSL's table DES the same way
// and must report errors in every case: it shows the check is not blind.
//
// Usage: valgrind --error-limit=no ri3zed_constant_time_check GROUP
//   exports                      DesEnc, DesDec, ZuEnc and ZuDec as a host
//                                calls them, ZuEnc/ZuDec on a key file this
//                                program writes
//   engines BLOCKWISE BITSLICED  the four operations on those variants,
//                                forced through single_des_on/triple_des_on
//   bitsliced_avx512_logic       the four operations on the AVX-512
//                                variant's logic built without AVX-512
//   blockwise_avx512_logic       the four operations, up to the takeover, and
//                                the key preparation on the blockwise AVX-512
//                                variant's source on emulated instructions
//   keys                         prepare_bitsliced_key, and DesEnc/DesDec
//                                with the key alone undefined
//   keys BLOCKWISE               prepare_key and prepare_blockwise_key on
//                                that variant
//   table_des_is_seen            OpenSSL's table DES: must report errors
// where BLOCKWISE is blockwise_portable, blockwise_ssse3, blockwise_avx2 or
// blockwise_avx512 and BITSLICED is bitsliced_portable, bitsliced_sse2,
// bitsliced_avx2 or bitsliced_avx512.
//
// Prints one line per failing case (group, function, length, error count)
// and a one-line summary; never a key byte. Exits 0 when every case of the
// group holds, 1 when one does not or the group could not be set up, 2 on a
// usage error or when not run under Valgrind, and 77 when the group's
// variant does not run here (under Valgrind: the processor as its CPUID
// shows it, which hides AVX-512).

#define OPENSSL_SUPPRESS_DEPRECATED
#include <link.h>
#include <openssl/des.h>
#include <valgrind/memcheck.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Ri3zed.h"
#include "avx512_logic.hpp"
#include "keys/key_store.hpp"
#include "support/key_file_fixture.hpp"
#include "support/openssl_reference.hpp"
#include "transform/ecb_walker.hpp"
#include "transform/transforms.hpp"

namespace {

using ri3zed::BitslicedVariant;
using ri3zed::BlockwiseVariant;
using ri3zed::DesOperation;
using ri3zed::EngineVariants;
namespace test = ri3zed::test;

constexpr int holds = 0;
constexpr int fails = 1;
constexpr int misused = 2;
constexpr int skipped = 77;

// ---------------------------------------------------------------------------
// The table

// One of the four functions, by what it does to a block.
struct Function {
    const char* name;  // the export's
    DesOperation operation;
    bool triple;
    bool encrypt;
    unsigned char pad_byte;
};

constexpr Function functions[] = {
    {"DesEnc", DesOperation::des_encrypt, false, true, 0x00},
    {"DesDec", DesOperation::des_decrypt, false, false, 0x00},
    {"ZuEnc", DesOperation::ede_encrypt, true, true, 0x20},
    {"ZuDec", DesOperation::ede_decrypt, true, false, 0x20},
};

constexpr std::span<const Function> single_des_functions(functions, 2);

// Throwaway keys: single DES runs under single_key, triple DES under
// first_key and second_key, which the exports' key file holds as index
// entry triple_index and its second key.
const test::Bytes single_key = test::from_hex("133457799bbcdff1");
constexpr std::int32_t triple_index = 2;
const test::TestKeys key_file_keys = [] {
    test::TestKeys keys = test::standard_test_keys();
    keys.second_key = test::from_hex("0e329232ea6d0d73");
    return keys;
}();
const test::Bytes& first_key = key_file_keys.index_keys[triple_index];
const test::Bytes& second_key = key_file_keys.second_key;

// The lengths every function is checked at, for the engine variants a call
// runs on: the short ones; a blockwise group either side; the takeover of
// the bitsliced engine either side by a byte and by a block (its boundary
// lies between takeover - 8 bytes, the last length of too few blocks, and
// takeover - 7, whose partial block makes up the count); each bitsliced
// variant's batch either side; and a long call of several batches and a
// partial block.
constexpr std::int32_t longest_length = 4101;

std::vector<std::int32_t> lengths_for(const EngineVariants& variants, bool triple) {
    std::vector<std::int32_t> lengths = {1, 7, 8, 9, 16, 63, 64, 65, longest_length};
    const auto either_side = [&](std::size_t blocks) {
        const auto at = static_cast<std::int32_t>(blocks * 8);
        lengths.insert(lengths.end(), {at - 1, at, at + 1});
    };
    either_side(ri3zed::blockwise_group_blocks);
    const auto takeover =
        static_cast<std::size_t>(ri3zed::bitsliced_takeover_blocks(variants, triple));
    either_side(takeover - 1);
    either_side(takeover);
    either_side(takeover + 1);
    for (const BitslicedVariant variant : ri3zed::bitsliced_variants) {
        either_side(ri3zed::bitsliced_batch_blocks(variant));
    }
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    return lengths;
}

// Room for the longest length, rounded up to a block.
constexpr std::size_t buffer_size = 8192;
static_assert(longest_length + 8 < buffer_size);

alignas(64) unsigned char data[buffer_size];
alignas(64) unsigned char output[buffer_size];

void mark_secret(void* secret, std::size_t size) { VALGRIND_MAKE_MEM_UNDEFINED(secret, size); }

template <typename T>
void mark_secret(T& secret) {
    mark_secret(&secret, sizeof secret);
}

// The errors memcheck found while call ran.
template <typename Call>
unsigned errors_during(Call&& call) {
    const unsigned before = VALGRIND_COUNT_ERRORS;
    call();
    return VALGRIND_COUNT_ERRORS - before;
}

// A copy of 8 key bytes for one call, marked undefined.
struct SecretKey {
    explicit SecretKey(const test::Bytes& key) {
        std::memcpy(bytes, key.data(), sizeof bytes);
        mark_secret(bytes);
    }
    unsigned char bytes[8];
};

// How a case's call reaches the code under check: the function at length
// bytes of input into output, returning what the call returns. It marks its
// own key secret.
using Route = std::function<std::int32_t(const Function& function, const unsigned char* input,
                                         std::int32_t length, unsigned char* output)>;

// What a case's call should write: OpenSSL's ECB over the padded input.
test::Bytes reference(const Function& function, const test::Bytes& input) {
    const test::Bytes blocks = test::padded(input, function.pad_byte);
    return function.triple ? test::evp_des_ede_ecb(blocks, first_key, second_key, function.encrypt)
                           : test::evp_des_ecb(blocks, single_key, function.encrypt);
}

enum class Expected { no_errors, errors };

// The data's secrecy: the key alone, or the key and the data.
enum class Secrets { key, key_and_data };

struct Tally {
    std::size_t cases = 0;
    std::size_t failed = 0;
    unsigned long errors = 0;
};

// Counts a case, and prints a line when it fails: what the case was (the
// function and the length, say), its error count, and whether its result
// was OpenSSL's.
void record(std::string_view group, const std::string& what, unsigned errors, bool like_openssl,
            Expected expected, Tally& tally) {
    const bool errors_as_expected = expected == Expected::errors ? errors > 0 : errors == 0;
    ++tally.cases;
    tally.errors += errors;
    if (errors_as_expected && like_openssl) return;
    ++tally.failed;
    std::printf("FAIL %.*s %s: %u errors (%s expected)%s\n", static_cast<int>(group.size()),
                group.data(), what.c_str(), errors, expected == Expected::errors ? "some" : "none",
                like_openssl ? "" : ", result unlike OpenSSL's");
}

// One case: fresh data, the call under memcheck, its output against
// OpenSSL's.
void run_case(std::string_view group, const Function& function, std::int32_t length,
              const Route& route, Secrets secrets, Expected expected, Tally& tally) {
    const auto size = static_cast<std::size_t>(length);
    const auto written_size = static_cast<std::size_t>(ri3zed::output_length(length));
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<unsigned char>(i * 37 + size * 11 + 5);
    }
    const test::Bytes input(data, data + size);
    std::memset(output, 0, written_size);
    if (secrets == Secrets::key_and_data) mark_secret(data, size);
    std::int32_t written = 0;
    const unsigned errors = errors_during([&] { written = route(function, data, length, output); });
    // What came out is meant to depend on the secrets: it is compared, not
    // checked.
    VALGRIND_MAKE_MEM_DEFINED(output, written_size);
    VALGRIND_MAKE_MEM_DEFINED(data, size);
    const test::Bytes wanted = reference(function, input);
    const bool like_openssl = static_cast<std::size_t>(written) == written_size &&
                              std::memcmp(output, wanted.data(), written_size) == 0;
    record(group, std::string(function.name) + " length " + std::to_string(length), errors,
           like_openssl, expected, tally);
}

// Every function at every length of its table.
Tally run_table(std::string_view group, std::span<const Function> table,
                const EngineVariants& variants, const Route& route, Expected expected) {
    Tally tally;
    for (const Function& function : table) {
        for (const std::int32_t length : lengths_for(variants, function.triple)) {
            run_case(group, function, length, route, Secrets::key_and_data, expected, tally);
        }
    }
    return tally;
}

int report(std::string_view group, const Tally& tally, Expected expected) {
    std::printf("%.*s: %zu cases, %zu failed; %lu errors in all (%s expected)\n",
                static_cast<int>(group.size()), group.data(), tally.cases, tally.failed,
                tally.errors, expected == Expected::errors ? "some in every case" : "none");
    return tally.failed == 0 ? holds : fails;
}

int skip(std::string_view group, std::string_view variant) {
    std::printf("%.*s: skipped (the processor, as Valgrind shows it, does not run %.*s)\n",
                static_cast<int>(group.size()), group.data(), static_cast<int>(variant.size()),
                variant.data());
    return skipped;
}

// ---------------------------------------------------------------------------
// The routes

// The single-DES exports with the key as the host's, and the triple-DES
// ones on the key store's keys (marked secret by mark_key_store_secret()).
std::int32_t through_exports(const Function& function, const unsigned char* input,
                             std::int32_t length, unsigned char* output) {
    if (function.triple) {
        return (function.encrypt ? ZuEnc : ZuDec)(input, length, output, triple_index);
    }
    const SecretKey key(single_key);
    return (function.encrypt ? DesEnc : DesDec)(input, length, output, key.bytes);
}

Route on_engines(const EngineVariants& variants) {
    return [variants](const Function& function, const unsigned char* input, std::int32_t length,
                      unsigned char* output) {
        if (!function.triple) {
            const SecretKey key(single_key);
            return ri3zed::single_des_on(variants, input, length, output, key.bytes,
                                         function.operation);
        }
        ri3zed::PreparedKey first;
        ri3zed::PreparedKey second;
        ri3zed::prepare_key(first, first_key.data(), variants.blockwise);
        ri3zed::prepare_key(second, second_key.data(), variants.blockwise);
        mark_secret(first);
        mark_secret(second);
        return ri3zed::triple_des_on(variants, input, length, output, first, second,
                                     function.operation);
    };
}

// The AVX-512 variant's logic, walked as the transforms walk the variant.
std::int32_t on_avx512_logic(const Function& function, const unsigned char* input,
                             std::int32_t length, unsigned char* output) {
    ri3zed::BitslicedKey first;
    ri3zed::BitslicedKey second;
    ri3zed::prepare_bitsliced_key(first, function.triple ? first_key.data() : single_key.data());
    ri3zed::prepare_bitsliced_key(second, second_key.data());
    mark_secret(first);
    mark_secret(second);
    return ri3zed::walk_ecb(
        input, length, output, function.pad_byte, [&](const ri3zed::EcbBlocks& blocks) {
            test::avx512_logic_batches({function.operation, &first, &second, blocks.input,
                                        blocks.output, blocks.blocks, blocks.last_block});
        });
}

// The blockwise AVX-512 variant's source on emulated instructions, its keys
// prepared by its own key preparation from the marked key, walked as the
// transforms walk the variant.
std::int32_t on_blockwise_avx512_logic(const Function& function, const unsigned char* input,
                                       std::int32_t length, unsigned char* output) {
    const SecretKey first_secret(function.triple ? first_key : single_key);
    const SecretKey second_secret(second_key);
    ri3zed::BlockwiseKey first;
    ri3zed::BlockwiseKey second;
    ri3zed::prepare_blockwise_key_avx512_logic(first, first_secret.bytes);
    ri3zed::prepare_blockwise_key_avx512_logic(second, second_secret.bytes);
    return ri3zed::walk_ecb(
        input, length, output, function.pad_byte, [&](const ri3zed::EcbBlocks& blocks) {
            // A group at a time, as run_blockwise hands them to the variant's
            // entry point.
            ri3zed::run_groups({function.operation, &first, &second, blocks.input, blocks.output,
                                blocks.blocks, blocks.last_block},
                               [](const ri3zed::BlockwiseBlocks& group) {
                                   ri3zed::blockwise_blocks_avx512_logic(group);
                               });
        });
}

// OpenSSL's block type, whose const_DES_cblock is not const.
DES_cblock* as_cblock(const unsigned char* bytes) {
    return reinterpret_cast<DES_cblock*>(const_cast<unsigned char*>(bytes));
}

// OpenSSL's table DES, its key schedule made at each call as DesEnc makes
// its own, walked as the blockwise DES is.
std::int32_t on_table_des(const Function& function, const unsigned char* input, std::int32_t length,
                          unsigned char* output) {
    const SecretKey first(function.triple ? first_key : single_key);
    const SecretKey second(second_key);
    DES_key_schedule first_schedule;
    DES_key_schedule second_schedule;
    DES_set_key_unchecked(as_cblock(first.bytes), &first_schedule);
    DES_set_key_unchecked(as_cblock(second.bytes), &second_schedule);
    const int direction = function.encrypt ? DES_ENCRYPT : DES_DECRYPT;
    return ri3zed::walk_ecb(
        input, length, output, function.pad_byte, [&](const ri3zed::EcbBlocks& blocks) {
            for (std::size_t block = 0; block < blocks.blocks; ++block) {
                const bool last = blocks.last_block != nullptr && block + 1 == blocks.blocks;
                DES_cblock* in = as_cblock(last ? blocks.last_block : blocks.input + 8 * block);
                DES_cblock* out = as_cblock(blocks.output + 8 * block);
                if (function.triple) {
                    DES_ecb3_encrypt(in, out, &first_schedule, &second_schedule, &first_schedule,
                                     direction);
                } else {
                    DES_ecb_encrypt(in, out, &first_schedule, direction);
                }
            }
        });
}

// ---------------------------------------------------------------------------
// The key store's keys

// The exports' key file, named by RI3ZED_KEYS for the process.
struct KeyFile {
    test::ScratchFolder folder;
    std::optional<test::ScopedEnvironment> variable;

    KeyFile() {
        const auto path = folder / "Ri3zed.keys";
        test::write_file(path, test::key_file_text(key_file_keys));
        variable.emplace("RI3ZED_KEYS", path.string());
    }
};

struct KeyStoreSearch {
    const ri3zed::TripleDesKeys* wanted;
    std::vector<unsigned char*> found;
};

// Looks through the writable segments of the library (libRi3zed.so.N) for
// the keys.
int search_library(dl_phdr_info* info, std::size_t, void* context) {
    auto& search = *static_cast<KeyStoreSearch*>(context);
    const std::string_view path = info->dlpi_name == nullptr ? "" : info->dlpi_name;
    if (!path.substr(path.rfind('/') + 1).starts_with("libRi3zed.")) return 0;
    constexpr std::size_t size = sizeof(ri3zed::TripleDesKeys);
    constexpr std::size_t step = alignof(ri3zed::TripleDesKeys);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0) continue;
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        const std::uintptr_t skipped_bytes = (step - start % step) % step;
        if (segment.p_memsz < skipped_bytes + size) continue;
        // The loader gives the segment's place as a number.
        auto* first = reinterpret_cast<unsigned char*>(start + skipped_bytes);  // NOLINT
        const std::size_t candidates = (segment.p_memsz - skipped_bytes - size) / step + 1;
        for (std::size_t k = 0; k < candidates; ++k) {
            unsigned char* candidate = first + k * step;
            if (std::memcmp(candidate, search.wanted, size) == 0) search.found.push_back(candidate);
        }
    }
    return 0;
}

// ZuEnc/ZuDec run on keys the library prepared when it read the key file,
// in its own memory, out of a host's reach. They are found there by their
// value, prepared here the same way, and marked undefined for the rest of
// the process: the secrets of a triple-DES call are those keys and the
// data. False when the keys are not found exactly once.
bool mark_key_store_secret() {
    unsigned char block[8] = {};
    if (ZuEnc(block, 8, block, triple_index) != 8) {
        std::puts("exports: ZuEnc refused the call: the key file was not read");
        return false;
    }
    auto wanted = std::make_unique<ri3zed::TripleDesKeys>();
    for (std::size_t index = 0; index < key_file_keys.index_keys.size(); ++index) {
        ri3zed::prepare_key(wanted->index_keys[index], key_file_keys.index_keys[index].data());
    }
    ri3zed::prepare_key(wanted->second_key, second_key.data());
    KeyStoreSearch search{wanted.get(), {}};
    dl_iterate_phdr(search_library, &search);
    if (search.found.size() != 1) {
        std::printf("exports: the key store's keys were found %zu times in the library, not once\n",
                    search.found.size());
        return false;
    }
    mark_secret(search.found.front(), sizeof(ri3zed::TripleDesKeys));
    return true;
}

// ---------------------------------------------------------------------------
// Key preparation

// The keys each key preparation is checked on.
const test::Bytes prepared_keys[] = {single_key, first_key, second_key,
                                     test::from_hex("fefefefefefefefe")};

// A way to prepare a key, and which of PreparedKey's forms it fills.
struct KeyPreparation {
    const char* name;
    void (*prepare)(BlockwiseVariant variant, ri3zed::PreparedKey& prepared,
                    const unsigned char* key);
    bool blockwise_form;
    bool bitsliced_form;
};

constexpr KeyPreparation blockwise_preparations[] = {
    {"prepare_key",
     [](BlockwiseVariant variant, ri3zed::PreparedKey& prepared, const unsigned char* key) {
         ri3zed::prepare_key(prepared, key, variant);
     },
     true, true},
    {"prepare_blockwise_key",
     [](BlockwiseVariant variant, ri3zed::PreparedKey& prepared, const unsigned char* key) {
         ri3zed::prepare_blockwise_key(variant, prepared.blockwise, key);
     },
     true, false},
};

constexpr KeyPreparation bitsliced_preparation = {
    "prepare_bitsliced_key",
    [](BlockwiseVariant, ri3zed::PreparedKey& prepared, const unsigned char* key) {
        ri3zed::prepare_bitsliced_key(prepared.bitsliced, key);
    },
    false, true};

// Whether the prepared key's forms encrypt as OpenSSL does under key: a
// group of blocks through each engine that takes the form.
bool encrypts_as_openssl(const ri3zed::PreparedKey& prepared, const KeyPreparation& preparation,
                         BlockwiseVariant variant, const test::Bytes& key) {
    constexpr std::size_t blocks = ri3zed::blockwise_group_blocks;
    const test::Bytes input = test::random_bytes(blocks * 8, 7);
    const test::Bytes wanted = test::evp_des_ecb(input, key, true);
    test::Bytes blockwise(input.size());
    test::Bytes bitsliced(input.size());
    if (preparation.blockwise_form) {
        ri3zed::run_blockwise(variant,
                              {DesOperation::des_encrypt, &prepared.blockwise, &prepared.blockwise,
                               input.data(), blockwise.data(), blocks});
        if (blockwise != wanted) return false;
    }
    if (preparation.bitsliced_form) {
        ri3zed::run_bitsliced(ri3zed::fastest_bitsliced_variant(),
                              {DesOperation::des_encrypt, &prepared.bitsliced, &prepared.bitsliced,
                               input.data(), bitsliced.data(), blocks});
        if (bitsliced != wanted) return false;
    }
    return true;
}

// Keys are named by their place in prepared_keys, never by their bytes.
std::string key_case(const char* preparation, std::size_t key) {
    return std::string(preparation) + " key " + std::to_string(key);
}

void check_preparation(std::string_view group, const KeyPreparation& preparation,
                       BlockwiseVariant variant, Tally& tally) {
    for (std::size_t k = 0; k < std::size(prepared_keys); ++k) {
        const test::Bytes& key = prepared_keys[k];
        ri3zed::PreparedKey prepared{};
        const SecretKey secret(key);
        const unsigned errors =
            errors_during([&] { preparation.prepare(variant, prepared, secret.bytes); });
        VALGRIND_MAKE_MEM_DEFINED(&prepared, sizeof prepared);
        record(group, key_case(preparation.name, k), errors,
               encrypts_as_openssl(prepared, preparation, variant, key), Expected::no_errors,
               tally);
    }
}

// OpenSSL's key schedule on its own, the schedule then held to OpenSSL's
// EVP DES on a block.
void check_table_key_schedule(std::string_view group, Tally& tally) {
    for (std::size_t k = 0; k < std::size(prepared_keys); ++k) {
        const test::Bytes& key = prepared_keys[k];
        DES_key_schedule schedule;
        const SecretKey secret(key);
        const unsigned errors =
            errors_during([&] { DES_set_key_unchecked(as_cblock(secret.bytes), &schedule); });
        VALGRIND_MAKE_MEM_DEFINED(&schedule, sizeof schedule);
        const test::Bytes block = test::random_bytes(8, 7);
        test::Bytes encrypted(block.size());
        DES_ecb_encrypt(as_cblock(block.data()), as_cblock(encrypted.data()), &schedule,
                        DES_ENCRYPT);
        record(group, key_case("DES_set_key_unchecked", k), errors,
               encrypted == test::evp_des_ecb(block, key, true), Expected::errors, tally);
    }
}

// ---------------------------------------------------------------------------
// The groups

struct VariantName {
    std::string_view name;
    BlockwiseVariant blockwise;
    BitslicedVariant bitsliced;
};

constexpr VariantName blockwise_names[] = {
    {"blockwise_portable", BlockwiseVariant::portable, {}},
    {"blockwise_ssse3", BlockwiseVariant::ssse3, {}},
    {"blockwise_avx2", BlockwiseVariant::avx2, {}},
    {"blockwise_avx512", BlockwiseVariant::avx512, {}},
};
constexpr VariantName bitsliced_names[] = {
    {"bitsliced_portable", {}, BitslicedVariant::portable},
    {"bitsliced_sse2", {}, BitslicedVariant::sse2},
    {"bitsliced_avx2", {}, BitslicedVariant::avx2},
    {"bitsliced_avx512", {}, BitslicedVariant::avx512},
};

const VariantName* find_name(std::span<const VariantName> names, std::string_view name) {
    for (const VariantName& entry : names) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// "blockwise_portable bitsliced_avx2", say.
std::string variants_name(const EngineVariants& variants) {
    std::string name;
    for (const VariantName& entry : blockwise_names) {
        if (entry.blockwise == variants.blockwise) name += entry.name;
    }
    for (const VariantName& entry : bitsliced_names) {
        if (entry.bitsliced == variants.bitsliced) name += " " + std::string(entry.name);
    }
    return name;
}

// On the variants the library takes, which are those this program finds.
int check_exports() {
    const EngineVariants variants = ri3zed::fastest_engine_variants();
    const std::string group = "exports on " + variants_name(variants);
    const KeyFile key_file;
    if (!mark_key_store_secret()) return fails;
    const Tally tally = run_table(group, functions, variants, through_exports, Expected::no_errors);
    return report(group, tally, Expected::no_errors);
}

int check_engines(const VariantName& blockwise, const VariantName& bitsliced) {
    const EngineVariants variants{blockwise.blockwise, bitsliced.bitsliced};
    const std::string group = "engines " + variants_name(variants);
    if (!ri3zed::blockwise_variant_available(blockwise.blockwise)) {
        return skip(group, blockwise.name);
    }
    if (!ri3zed::bitsliced_variant_available(bitsliced.bitsliced)) {
        return skip(group, bitsliced.name);
    }
    const Tally tally =
        run_table(group, functions, variants, on_engines(variants), Expected::no_errors);
    return report(group, tally, Expected::no_errors);
}

// The logic is built for AVX2 on x86 (avx512_logic.cpp). It runs every
// length of the table, the short ones too, at the takeover of the variants a
// processor with AVX-512 takes.
int check_avx512_logic() {
    constexpr std::string_view group = "bitsliced_avx512_logic";
    if (!ri3zed::bitsliced_variant_available(BitslicedVariant::avx2)) {
        return skip(group, "bitsliced_avx2");
    }
    const EngineVariants variants{BlockwiseVariant::avx512, BitslicedVariant::avx512};
    const Tally tally = run_table(group, functions, variants, on_avx512_logic, Expected::no_errors);
    return report(group, tally, Expected::no_errors);
}

// The emulated instructions are slow (a byte chosen by index looks at every
// byte), so the table stops at the calls the blockwise DES takes where the
// variant runs: the lengths up to the takeover, the takeover's included.
int check_blockwise_avx512_logic() {
    constexpr std::string_view group = "blockwise_avx512_logic";
    const EngineVariants variants{BlockwiseVariant::avx512, BitslicedVariant::avx512};
    Tally tally;
    for (const Function& function : functions) {
        const std::int32_t takeover =
            ri3zed::bitsliced_takeover_blocks(variants, function.triple) * 8;
        for (const std::int32_t length : lengths_for(variants, function.triple)) {
            if (length > takeover) continue;
            run_case(group, function, length, on_blockwise_avx512_logic, Secrets::key_and_data,
                     Expected::no_errors, tally);
        }
    }
    return report(group, tally, Expected::no_errors);
}

// The bitsliced key, and the key DesEnc/DesDec prepare at each call, on the
// blockwise DES and on the bitsliced engine, with the data left defined.
int check_keys() {
    const EngineVariants variants = ri3zed::fastest_engine_variants();
    const std::string group = "keys on " + variants_name(variants);
    Tally tally;
    check_preparation(group, bitsliced_preparation, variants.blockwise, tally);
    const std::int32_t takeover = ri3zed::bitsliced_takeover_blocks(variants, false) * 8;
    for (const Function& function : single_des_functions) {
        for (const std::int32_t length : {8, takeover - 8, takeover, longest_length}) {
            run_case(group, function, length, through_exports, Secrets::key, Expected::no_errors,
                     tally);
        }
    }
    return report(group, tally, Expected::no_errors);
}

int check_blockwise_keys(const VariantName& blockwise) {
    const std::string group = "keys " + std::string(blockwise.name);
    if (!ri3zed::blockwise_variant_available(blockwise.blockwise)) {
        return skip(group, blockwise.name);
    }
    Tally tally;
    for (const KeyPreparation& preparation : blockwise_preparations) {
        check_preparation(group, preparation, blockwise.blockwise, tally);
    }
    return report(group, tally, Expected::no_errors);
}

// OpenSSL's DES looks its S-boxes up by secret bits, in the key schedule
// and in the rounds: memcheck must see it in every case, of the key
// schedule alone as of the calls.
int check_table_des() {
    constexpr std::string_view group = "table_des_is_seen";
    Tally tally = run_table(group, functions, ri3zed::fastest_engine_variants(), on_table_des,
                            Expected::errors);
    check_table_key_schedule(group, tally);
    return report(group, tally, Expected::errors);
}

int usage() {
    std::fputs(
        "usage: ri3zed_constant_time_check exports | engines BLOCKWISE BITSLICED |\n"
        "    bitsliced_avx512_logic | blockwise_avx512_logic | keys [BLOCKWISE] |\n"
        "    table_des_is_seen\n"
        "  BLOCKWISE: blockwise_portable | blockwise_ssse3 | blockwise_avx2 |\n"
        "             blockwise_avx512\n"
        "  BITSLICED: bitsliced_portable | bitsliced_sse2 | bitsliced_avx2 | bitsliced_avx512\n",
        stderr);
    return misused;
}

}  // namespace

int main(int argc, char** argv) {
    if (!RUNNING_ON_VALGRIND) {
        std::fputs("run this under valgrind\n", stderr);
        return misused;
    }
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto argument = [&](std::size_t i) {
        return i < arguments.size() ? arguments[i] : std::string_view();
    };
    const std::string_view group = argument(0);
    if (group == "exports" && arguments.size() == 1) return check_exports();
    if (group == "bitsliced_avx512_logic" && arguments.size() == 1) return check_avx512_logic();
    if (group == "blockwise_avx512_logic" && arguments.size() == 1) {
        return check_blockwise_avx512_logic();
    }
    if (group == "table_des_is_seen" && arguments.size() == 1) return check_table_des();
    if (group == "keys" && arguments.size() == 1) return check_keys();
    if (group == "keys" && arguments.size() == 2) {
        const VariantName* blockwise = find_name(blockwise_names, argument(1));
        return blockwise != nullptr ? check_blockwise_keys(*blockwise) : usage();
    }
    if (group == "engines" && arguments.size() == 3) {
        const VariantName* blockwise = find_name(blockwise_names, argument(1));
        const VariantName* bitsliced = find_name(bitsliced_names, argument(2));
        if (blockwise != nullptr && bitsliced != nullptr) {
            return check_engines(*blockwise, *bitsliced);
        }
    }
    return usage();
}
