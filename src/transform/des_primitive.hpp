#pragma once

// The DES dependency, reached through this header only: key set-up without
// checks and single-block operations. Nothing else in the library includes
// the provider's own headers, so changing providers is a one-file change.

namespace ri3zed {

// Storage for one DES key schedule (16 round subkeys). Its layout belongs to
// des_primitive.cpp, which checks that the provider's schedule fits.
struct alignas(8) KeySchedule {
    unsigned char storage[128];
};

// Derives the schedule from the 8 key bytes exactly as they are: parity bits
// are ignored and weak or semi-weak keys are accepted.
void set_key_unchecked(KeySchedule& schedule, const unsigned char* key) noexcept;

// Single DES on one 8-byte block: reads block, writes 8 bytes to result
// (which may be block itself). A schedule is only read, so one prepared
// schedule may serve many calls and threads at once.
void des_encrypt_block(const unsigned char* block, unsigned char* result,
                       const KeySchedule& schedule) noexcept;
void des_decrypt_block(const unsigned char* block, unsigned char* result,
                       const KeySchedule& schedule) noexcept;

// Two-key triple DES (TDEA keying option 2, bundle K1, K2, K1) on one 8-byte
// block: encrypt-decrypt-encrypt and its inverse; result as above.
void ede_encrypt_block(const unsigned char* block, unsigned char* result, const KeySchedule& first,
                       const KeySchedule& second) noexcept;
void ede_decrypt_block(const unsigned char* block, unsigned char* result, const KeySchedule& first,
                       const KeySchedule& second) noexcept;

}  // namespace ri3zed
