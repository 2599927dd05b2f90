// The test programs' entry point: before any test runs, a throwaway key file
// with the standard test keys is written and named by RI3ZED_KEYS, so every
// ZuEnc/ZuDec call made through the linked library sees the same material.

#include <gtest/gtest.h>

#include <cstdlib>

#include "key_file_fixture.hpp"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const ri3zed::test::ScratchFolder folder;
    const auto key_file = folder / "test.keys";
    ri3zed::test::write_file(key_file,
                             ri3zed::test::key_file_text(ri3zed::test::standard_test_keys()));
    setenv("RI3ZED_KEYS", key_file.c_str(), 1);
    return RUN_ALL_TESTS();
}
