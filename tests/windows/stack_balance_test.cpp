// Ri3zed.dll as a host compiled against its header and linked against its
// import library calls it: every export 100000 times from one frame, in the
// calling convention the header gives this build. When the caller and the
// DLL disagree about who removes the arguments (a cdecl DLL called as
// stdcall, or the other way round), every call moves the caller's stack
// pointer by the size of the arguments; the address of a local in a function
// called before and after the calls shows that. This file is compiled without
// a frame pointer, as hosts' release builds are, so nothing puts the stack
// pointer back behind the calls: a mismatch either shows here or crashes the
// program. Exit status: the number of failed checks.
//
// The known answers are rows of tests/support/des_vectors.hpp: NIST SP 800-17
// for single DES, SP 800-20 for triple DES.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Ri3zed.h"
#include "check.hpp"
#include "file_writing.hpp"
#include "support/des_vectors.hpp"

namespace ri3zed::windows_test {
namespace {

constexpr int calls_per_export = 100000;

// Where the stack is: the address of a local of a function called from the
// frame under test, which moves exactly when that frame's stack pointer does.
// Called through a volatile pointer, so that it is never inlined.
std::uintptr_t stack_position_now() {
    volatile unsigned char marker = 0;
    return reinterpret_cast<std::uintptr_t>(&marker);
}
std::uintptr_t (*volatile stack_position)() = stack_position_now;

struct Block {
    unsigned char bytes[8];
    bool operator==(const Block& other) const {
        return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
    }
};

Block block_from_hex(const char* hex) {
    Block block{};
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (int i = 0; i < 8; ++i) {
        block.bytes[i] =
            static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return block;
}

// Calls call() calls_per_export times from one frame of its own, and checks
// that every call gave the right answer and that the stack pointer is where
// it was.
template <typename Call>
[[gnu::noinline]] void check_many_calls(const char* name, const char* answer, Call call) {
    const std::uintptr_t before = stack_position();
    int right = 0;
    for (int i = 0; i < calls_per_export; ++i) right += call() ? 1 : 0;
    const std::uintptr_t after = stack_position();
    check(right == calls_per_export, name, answer);
    check(before == after, name, "100000 calls leave the caller's stack pointer where it was");
}

// A key file whose entry 0 and second key are SP 800-20's keys, so that
// ZuEnc with index 0 gives SP 800-20's answers; the other entries are fillers.
bool write_key_file(const std::wstring& path) {
    std::string text;
    char line[64];
    for (int index = 0; index < 32; ++index) {
        std::snprintf(line, sizeof line, "%d 5e5e5e5e5e5e5e%02x\r\n", index, index);
        text += index == 0 ? std::string("0 0101010101010101\r\n") : std::string(line);
    }
    text += "second 0101010101010101\r\n";
    return write_file(path, text);
}

void test_stack_balance() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD size = GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring key_file = std::wstring(temp, size) + L"ri3zed-stack-balance-" +
                                  std::to_wstring(GetCurrentProcessId()) + L".keys";
    if (!check(write_key_file(key_file), "key file written")) return;
    SetEnvironmentVariableW(L"RI3ZED_KEYS", key_file.c_str());

    const ri3zed::test::DesKnownAnswer& des = ri3zed::test::des_known_answers[1];
    const ri3zed::test::TripleDesKnownAnswer& triple = ri3zed::test::triple_des_known_answers[0];
    const Block des_key = block_from_hex(des.key);
    const Block des_plain = block_from_hex(des.plain);
    const Block des_cipher = block_from_hex(des.cipher);
    const Block zu_plain = block_from_hex(triple.plain);
    const Block zu_cipher = block_from_hex(triple.cipher);
    Block output{};

    check_many_calls("DesEnc", "100000 calls all give the known answer", [&] {
        return DesEnc(des_plain.bytes, 8, output.bytes, des_key.bytes) == 8 && output == des_cipher;
    });
    check_many_calls("DesDec", "100000 calls all give the known answer", [&] {
        return DesDec(des_cipher.bytes, 8, output.bytes, des_key.bytes) == 8 && output == des_plain;
    });
    check_many_calls("ZuEnc", "100000 calls all give the known answer", [&] {
        return ZuEnc(zu_plain.bytes, 8, output.bytes, 0) == 8 && output == zu_cipher;
    });
    check_many_calls("ZuDec", "100000 calls all give the known answer", [&] {
        return ZuDec(zu_cipher.bytes, 8, output.bytes, 0) == 8 && output == zu_plain;
    });
    check_many_calls("GetIndexKey", "100000 calls all give an index in 0..31", [] {
        const int32_t index = GetIndexKey();
        return index >= 0 && index <= 31;
    });

    SetEnvironmentVariableW(L"RI3ZED_KEYS", nullptr);
    DeleteFileW(key_file.c_str());
}

}  // namespace
}  // namespace ri3zed::windows_test

int wmain() {
    ri3zed::windows_test::test_stack_balance();
    return ri3zed::windows_test::failures;
}
