#include "transform/single_des.hpp"

#include "common/wipe.hpp"
#include "transform/block_walker.hpp"
#include "transform/des_primitive.hpp"

namespace ri3zed {

namespace {
constexpr unsigned char single_des_pad_byte = 0x00;
}

std::int32_t single_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* key, CipherDirection direction) noexcept {
    KeySchedule key_schedule;
    set_key_unchecked(key_schedule, key);
    const std::int32_t written =
        direction == CipherDirection::encrypt
            ? walk_blocks(input, length, output, single_des_pad_byte,
                          [&](const unsigned char* block, unsigned char* result) {
                              des_encrypt_block(block, result, key_schedule);
                          })
            : walk_blocks(input, length, output, single_des_pad_byte,
                          [&](const unsigned char* block, unsigned char* result) {
                              des_decrypt_block(block, result, key_schedule);
                          });
    wipe(key_schedule);
    return written;
}

}  // namespace ri3zed
