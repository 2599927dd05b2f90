/*
 * Expands both keys into schedules once per call, then gives the buffer to walk_blocks with a
 * lambda that takes one block at a time through the EDE step for the chosen direction. The
 * walker's count of bytes written becomes the result.
 */
#include "transform/triple_des.hpp"

#include "common/wipe.hpp"
#include "transform/block_walker.hpp"
#include "transform/des_primitive.hpp"

namespace ri3zed {

namespace {
constexpr unsigned char triple_des_pad_byte = 0x20;
}

std::int32_t triple_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* first_key, const unsigned char* second_key,
                        CipherDirection direction) noexcept {
    KeySchedule first_schedule;
    KeySchedule second_schedule;
    set_key_unchecked(first_schedule, first_key);
    set_key_unchecked(second_schedule, second_key);
    const std::int32_t written =
        direction == CipherDirection::encrypt
            ? walk_blocks(input, length, output, triple_des_pad_byte,
                          [&](const unsigned char* block, unsigned char* result) {
                              ede_encrypt_block(block, result, first_schedule, second_schedule);
                          })
            : walk_blocks(input, length, output, triple_des_pad_byte,
                          [&](const unsigned char* block, unsigned char* result) {
                              ede_decrypt_block(block, result, first_schedule, second_schedule);
                          });
    // The schedules are as secret as the keys. They are cleared only after the walk, which reads
    // them through the lambda's references, and before the return gives up their stack space.
    wipe(first_schedule);
    wipe(second_schedule);
    return written;
}

}  // namespace ri3zed
