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

DES_cblock* native_block(unsigned char* block) noexcept {
    return reinterpret_cast<DES_cblock*>(block);
}

}  // namespace

void set_key_unchecked(KeySchedule& schedule, const unsigned char* key) noexcept {
    // OpenSSL's const_DES_cblock is not const-qualified; the key is only read.
    DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(key)),
                          native(schedule));
}

void des_encrypt_block(unsigned char* block, KeySchedule& schedule) noexcept {
    DES_ecb_encrypt(native_block(block), native_block(block), native(schedule), DES_ENCRYPT);
}

void des_decrypt_block(unsigned char* block, KeySchedule& schedule) noexcept {
    DES_ecb_encrypt(native_block(block), native_block(block), native(schedule), DES_DECRYPT);
}

void ede_encrypt_block(unsigned char* block, KeySchedule& first, KeySchedule& second) noexcept {
    DES_ecb3_encrypt(native_block(block), native_block(block), native(first), native(second),
                     native(first), DES_ENCRYPT);
}

void ede_decrypt_block(unsigned char* block, KeySchedule& first, KeySchedule& second) noexcept {
    DES_ecb3_encrypt(native_block(block), native_block(block), native(first), native(second),
                     native(first), DES_DECRYPT);
}

}  // namespace ri3zed
