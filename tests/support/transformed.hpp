#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "hex.hpp"

namespace ri3zed::test {

// Runs one of the library's transforms over input with its last argument (a
// key pointer or a key index) and returns what it wrote; a refused call
// fails the test and gives an empty result.
template <typename Transform, typename Argument>
Bytes transformed(Transform transform, const Bytes& input, Argument argument) {
    Bytes output(input.size() + 8, 0xEE);
    const std::int32_t written =
        transform(input.data(), static_cast<std::int32_t>(input.size()), output.data(), argument);
    EXPECT_GE(written, 0);
    output.resize(static_cast<std::size_t>(written < 0 ? 0 : written));
    return output;
}

}  // namespace ri3zed::test
