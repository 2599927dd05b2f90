#pragma once

// The ways a test runs the library's DES: one engine variant's entry point
// on whole blocks, one engine variant through the ECB walker, or the
// exported transforms. Each gives the output of an operation under a pair
// of keys, so one table of cases runs the same way along every route; every
// route's output is checked for a write past its end and, out of place, for
// a change of its input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Ri3zed.h"
#include "des_operations.hpp"
#include "engine_calls.hpp"
#include "fresh_library.hpp"
#include "hex.hpp"
#include "key_file_fixture.hpp"
#include "openssl_reference.hpp"

namespace ri3zed::test {

enum class RouteKind {
    blocks,    // the engine's entry point, on whole blocks
    walked,    // the engine through the ECB walker, as a transform runs it
    exported,  // DesEnc, DesDec, ZuEnc and ZuDec
};

struct DesRoute {
    std::string name;
    RouteKind kind;
    Engine engine;  // for blocks and walked
};

inline DesRoute blocks_route(BlockwiseVariant variant) {
    return {std::string(name_of(variant)), RouteKind::blocks, blockwise_engine(variant)};
}

inline DesRoute exported_route() {
    return {"exports", RouteKind::exported, blockwise_engine(BlockwiseVariant::portable)};
}

// Each blockwise variant's entry point, by the variant's name.
inline std::vector<DesRoute> blockwise_entry_points() {
    std::vector<DesRoute> routes;
    for (const BlockwiseVariant variant : blockwise_variants) {
        routes.push_back(blocks_route(variant));
    }
    return routes;
}

// Every variant of each engine that the build has through the walker, by the
// engine's name.
inline std::vector<DesRoute> walked_engines() {
    std::vector<DesRoute> routes;
    for (const Engine& engine : build_engines()) {
        routes.push_back({engine.name, RouteKind::walked, engine});
    }
    return routes;
}

inline bool route_available(const DesRoute& route) {
    return route.kind == RouteKind::exported || available(route.engine);
}

// The blocks the route takes at once: an engine's group or batch; for the
// exports the build's widest batch, past which a call's plan puts its bulk
// in bitsliced batches and the rest elsewhere.
inline std::size_t route_group_blocks(const DesRoute& route) {
    return route.kind == RouteKind::exported ? bitsliced_largest_batch_blocks
                                             : group_blocks(route.engine);
}

namespace des_routes_detail {

// ZuEnc or ZuDec under an entry that is first_key with second_key as the
// second key: the test key file's, where it holds the pair; otherwise entry 7
// of a key file of the call's own, read by a fresh copy of the library.
inline std::int32_t exported_triple(bool encrypt, const unsigned char* input, std::int32_t length,
                                    unsigned char* output, const Bytes& first_key,
                                    const Bytes& second_key) {
    const TestKeys standard = standard_test_keys();
    if (standard.second_key == second_key) {
        for (std::size_t i = 0; i < standard.index_keys.size(); ++i) {
            if (standard.index_keys[i] != first_key) continue;
            const auto index = static_cast<std::int32_t>(i);
            return encrypt ? ZuEnc(input, length, output, index)
                           : ZuDec(input, length, output, index);
        }
    }
    constexpr std::int32_t entry = 7;
    const ScratchFolder folder;
    TestKeys keys = standard;
    keys.index_keys[entry] = first_key;
    keys.second_key = second_key;
    write_file(folder / "route.keys", key_file_text(keys));
    const ScopedEnvironment variable("RI3ZED_KEYS", (folder / "route.keys").string());
    const FreshLibrary library(folder.path());
    return encrypt ? library.zu_enc(input, length, output, entry)
                   : library.zu_dec(input, length, output, entry);
}

inline std::int32_t exported(const Operation& operation, const unsigned char* input,
                             std::int32_t length, unsigned char* output, const Bytes& first_key,
                             const Bytes& second_key) {
    if (operation.triple) {
        return exported_triple(operation.encrypt, input, length, output, first_key, second_key);
    }
    return operation.encrypt ? DesEnc(input, length, output, first_key.data())
                             : DesDec(input, length, output, first_key.data());
}

}  // namespace des_routes_detail

// The route's output for the operation on input under the two keys (the
// second read by triple DES only): input's length rounded up to whole
// blocks, a final partial block completed with the operation's pad byte.
// in_place runs it on one buffer.
inline Bytes route_output(const DesRoute& route, const Operation& operation, const Bytes& input,
                          const Bytes& first_key, const Bytes& second_key, bool in_place) {
    // An entry point takes whole blocks only: the input completed as the
    // transforms complete it.
    const Bytes given = route.kind == RouteKind::blocks ? padded(input, operation.pad_byte) : input;
    const std::size_t rounded = (given.size() + 7) / 8 * 8;
    // A canary block after the rounded-up length must survive.
    Bytes output(rounded + 8, 0xEE);
    Bytes source = given;
    if (in_place) std::copy(given.begin(), given.end(), output.begin());
    const unsigned char* from = in_place ? output.data() : source.data();
    switch (route.kind) {
        case RouteKind::blocks:
            run_engine_blocks(route.engine, operation, first_key.data(), second_key.data(), from,
                              output.data(), rounded / 8);
            break;
        case RouteKind::walked:
            run_engine_walked(route.engine, operation, first_key.data(), second_key.data(), from,
                              given.size(), output.data());
            break;
        case RouteKind::exported:
            EXPECT_EQ(des_routes_detail::exported(operation, from,
                                                  static_cast<std::int32_t>(given.size()),
                                                  output.data(), first_key, second_key),
                      static_cast<std::int32_t>(rounded));
            break;
    }
    for (std::size_t i = rounded; i < output.size(); ++i) {
        EXPECT_EQ(output[i], 0xEE) << "byte " << i << " past the output";
    }
    if (!in_place) {
        EXPECT_EQ(source, given) << "the input changed";
    }
    output.resize(rounded);
    return output;
}

// A test along each route it is instantiated with; a route the processor
// lacks is skipped.
class DesRouteTest : public testing::TestWithParam<DesRoute> {
protected:
    void SetUp() override {
        if (!route_available(GetParam())) {
            GTEST_SKIP() << GetParam().name << " is not available on this processor";
        }
    }
};

// The route's name as a test's: a variant's or an engine's, or "exports".
inline std::string route_name(const testing::TestParamInfo<DesRoute>& info) {
    return info.param.name;
}

// Names a route in GoogleTest's messages.
inline void PrintTo(const DesRoute& route, std::ostream* out) { *out << route.name; }

}  // namespace ri3zed::test
