// Does a bulk call branch on, or index memory by, a secret? Run under
// Valgrind's memcheck: the key and the data are marked undefined before the
// call, and memcheck reports every conditional jump and every address that
// depends on them. A constant-time call reports nothing.
//
// The last case runs OpenSSL's table DES the same way and must report
// errors: it shows the check is not blind.
//
// Usage: valgrind ri3zed_constant_time_check CASE; exits 0 when the case
// holds, 1 when it does not, 2 when not run under Valgrind.

#include <valgrind/memcheck.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "Ri3zed.h"
#include "transform/des_primitive.hpp"
#include "transform/transforms.hpp"

namespace {

// A bulk call: large enough for the constant-time engine whatever the
// measured takeover size.
constexpr std::int32_t bulk_length = 4096 + 5;  // and a partial last block

unsigned char data[bulk_length + 8];
unsigned char output[bulk_length + 8];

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
            "usage: ri3zed_constant_time_check des_enc|des_dec|zu_enc|zu_dec|table_des_is_seen\n",
            stderr);
        return 2;
    }
    std::printf("%s: %u errors (none expected)\n", argv[1], errors);
    return errors == 0 ? 0 : 1;
}
