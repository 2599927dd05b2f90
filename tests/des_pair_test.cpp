// DES and two-key triple DES as the standards define them, along every route
// the build has to them: each blockwise variant's entry point on its own
// (Blockwise/), each variant of both engines through the ECB walker and the
// exported transforms (OwnDes/); a variant the processor lacks is skipped.
// The public known answers both ways, in place and not; weak keys, under
// which encryption is its own inverse; keys that differ only in parity. What
// the exported transforms share otherwise is in transforms_test.cpp, what
// is particular to the pair's key table in triple_des_pair_test.cpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/des_operations.hpp"
#include "support/des_routes.hpp"
#include "support/des_vectors.hpp"
#include "support/hex.hpp"
#include "support/openssl_reference.hpp"

namespace ri3zed::test {
namespace {

// A row of either table of known answers; single DES takes its one key as
// both.
struct KnownAnswer {
    const char* source;
    bool triple;
    const char* first_key;
    const char* second_key;
    const char* plain;
    const char* cipher;
};

std::vector<KnownAnswer> known_answers() {
    std::vector<KnownAnswer> rows;
    for (const auto& row : des_known_answers) {
        rows.push_back({row.source, false, row.key, row.key, row.plain, row.cipher});
    }
    for (const auto& row : triple_des_known_answers) {
        rows.push_back({row.source, true, row.first_key, row.second_key, row.plain, row.cipher});
    }
    return rows;
}

using EveryDesRoute = DesRouteTest;

TEST_P(EveryDesRoute, GivesThePublicKnownAnswers) {
    // Each row both ways: encrypt the plain text (completed with the pad
    // byte), decrypt the cipher text back to it.
    for (const KnownAnswer& row : known_answers()) {
        const Operation& forward = encrypting(row.triple);
        const Bytes first = from_hex(row.first_key);
        const Bytes second = from_hex(row.second_key);
        const Bytes plain = from_hex(row.plain);
        for (const bool in_place : {false, true}) {
            SCOPED_TRACE(std::string(row.source) + (in_place ? ", in place" : ""));
            EXPECT_EQ(to_hex(route_output(GetParam(), forward, plain, first, second, in_place)),
                      row.cipher);
            EXPECT_EQ(to_hex(route_output(GetParam(), decrypting(row.triple), from_hex(row.cipher),
                                          first, second, in_place)),
                      to_hex(padded(plain, forward.pad_byte)));
        }
    }
}

TEST_P(EveryDesRoute, AcceptsWeakKeysUnderWhichEncryptingTwiceIsIdentity) {
    const Operation& encrypt = encrypting(false);
    // Past a whole group of the route's, so that a second one starts.
    const Bytes input = random_bytes(route_group_blocks(GetParam()) * 8 + 24, 9);
    for (const auto& row : des_weak_keys) {
        SCOPED_TRACE(row.what);
        const Bytes key = from_hex(row.key);
        const Bytes once = route_output(GetParam(), encrypt, input, key, key, false);
        EXPECT_EQ(once, openssl_output(encrypt, input, key, key));
        EXPECT_NE(once, input);
        for (const bool in_place : {false, true}) {
            SCOPED_TRACE(in_place ? "again, in place" : "again");
            EXPECT_EQ(route_output(GetParam(), encrypt, once, key, key, in_place), input);
        }
    }
}

TEST_P(EveryDesRoute, IgnoresParityBits) {
    // Past a whole group, with a final partial block.
    const Bytes input = random_bytes(route_group_blocks(GetParam()) * 8 + 13, 21);
    for (const Operation& operation : operations) {
        for (const auto& row : parity_only_pairs) {
            SCOPED_TRACE(std::string(operation.name) + ", " + row.what);
            const Bytes key = from_hex(row.key);
            const Bytes other = from_hex(row.same_but_parity);
            const Bytes expected = openssl_output(operation, input, key, other);
            EXPECT_EQ(route_output(GetParam(), operation, input, key, other, false), expected);
            EXPECT_EQ(route_output(GetParam(), operation, input, other, key, false), expected);
        }
    }
}

// The library's own DES: as the engine tests run it (des_engines_test.cpp),
// and as a host does.
std::vector<DesRoute> walked_engines_and_exports() {
    std::vector<DesRoute> routes = walked_engines();
    routes.push_back(exported_route());
    return routes;
}

INSTANTIATE_TEST_SUITE_P(Blockwise, EveryDesRoute, testing::ValuesIn(blockwise_entry_points()),
                         route_name);
INSTANTIATE_TEST_SUITE_P(OwnDes, EveryDesRoute, testing::ValuesIn(walked_engines_and_exports()),
                         route_name);

}  // namespace
}  // namespace ri3zed::test
