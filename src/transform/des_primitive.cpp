// OpenSSL's low-level DES interface is deprecated since 3.0 but is the only
// one that offers a key set-up without checks and single-block ECB without a
// context object. This is the one file that uses it.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#define OPENSSL_API_COMPAT 0x10100000L

#include "transform/des_primitive.hpp"

#include <openssl/des.h>

namespace ri3zed {
namespace {

static_assert(sizeof(DES_key_schedule) <= sizeof(KeySchedule::storage),
              "KeySchedule is too small for the provider's key schedule");
static_assert(alignof(DES_key_schedule) <= alignof(KeySchedule),
              "KeySchedule is under-aligned for the provider's key schedule");

DES_key_schedule* native(KeySchedule& schedule) noexcept {
    return reinterpret_cast<DES_key_schedule*>(schedule.storage);
}

// OpenSSL's block functions take a schedule that is not const-qualified but
// only read it.
DES_key_schedule* native(const KeySchedule& schedule) noexcept {
    return reinterpret_cast<DES_key_schedule*>(const_cast<unsigned char*>(schedule.storage));
}

// OpenSSL's const_DES_cblock is not const-qualified; input blocks are only read.
DES_cblock* native_input(const unsigned char* block) noexcept {
    return reinterpret_cast<DES_cblock*>(const_cast<unsigned char*>(block));
}

DES_cblock* native_output(unsigned char* block) noexcept {
    return reinterpret_cast<DES_cblock*>(block);
}

}  // namespace

void set_key_unchecked(KeySchedule& schedule, const unsigned char* key) noexcept {
    DES_set_key_unchecked(native_input(key), native(schedule));
}

void des_encrypt_block(const unsigned char* block, unsigned char* result,
                       const KeySchedule& schedule) noexcept {
    DES_ecb_encrypt(native_input(block), native_output(result), native(schedule), DES_ENCRYPT);
}

void des_decrypt_block(const unsigned char* block, unsigned char* result,
                       const KeySchedule& schedule) noexcept {
    DES_ecb_encrypt(native_input(block), native_output(result), native(schedule), DES_DECRYPT);
}

void ede_encrypt_block(const unsigned char* block, unsigned char* result, const KeySchedule& first,
                       const KeySchedule& second) noexcept {
    DES_ecb3_encrypt(native_input(block), native_output(result), native(first), native(second),
                     native(first), DES_ENCRYPT);
}

void ede_decrypt_block(const unsigned char* block, unsigned char* result, const KeySchedule& first,
                       const KeySchedule& second) noexcept {
    DES_ecb3_encrypt(native_input(block), native_output(result), native(first), native(second),
                     native(first), DES_DECRYPT);
}

}  // namespace ri3zed
