#include "transform/transforms.hpp"

#include <cstring>

#include "platform/platform.hpp"
#include "transform/bitsliced_des.hpp"
#include "transform/des_primitive.hpp"

namespace ri3zed {
namespace {

constexpr unsigned char single_des_pad_byte = 0x00;
constexpr unsigned char triple_des_pad_byte = 0x20;

// The one ECB walk behind every transform. Each block, full or partial, is
// copied into a call-local working block before the operation runs on it,
// so output may equal input (in place). The operation,
// operation(working_block, result), writes its 8 result bytes straight to
// the output: the cipher stores its result a byte at a time, and copying it
// back out of the working block would reload those bytes as one word, which
// the processor cannot forward from the byte stores.
// A final partial block is completed with pad_byte. Exactly length bytes of
// input are read and exactly output_length(length) bytes of output written.
template <typename BlockOperation>
std::int32_t walk_blocks(const unsigned char* input, std::int32_t length, unsigned char* output,
                         unsigned char pad_byte, BlockOperation&& operation) noexcept {
    const std::size_t total = static_cast<std::size_t>(length);
    const std::size_t full_end = total - total % block_size;
    unsigned char working_block[block_size];

    for (std::size_t offset = 0; offset < full_end; offset += block_size) {
        std::memcpy(working_block, input + offset, block_size);
        operation(working_block, output + offset);
    }
    if (const std::size_t rest = total - full_end; rest > 0) {
        std::memset(working_block, pad_byte, block_size);
        std::memcpy(working_block, input + full_end, rest);
        operation(working_block, output + full_end);
    }
    wipe(working_block);
    return output_length(length);
}

// The walk in one direction: each direction is its own instance of the
// walker, so the choice is made once per call, not once per block.
template <typename Encrypt, typename Decrypt>
std::int32_t walk_in_direction(const unsigned char* input, std::int32_t length,
                               unsigned char* output, unsigned char pad_byte,
                               CipherDirection direction, Encrypt&& encrypt,
                               Decrypt&& decrypt) noexcept {
    return direction == CipherDirection::encrypt
               ? walk_blocks(input, length, output, pad_byte, encrypt)
               : walk_blocks(input, length, output, pad_byte, decrypt);
}

enum class Engine { openssl, interleaved, bitsliced };

// The DES that runs a call of length bytes (see transforms.hpp).
Engine engine_for(std::int32_t length, std::int32_t takeover_blocks) noexcept {
    const std::int32_t blocks = output_length(length) / block_size;
    if (blocks >= takeover_blocks) return Engine::bitsliced;
    return blocks >= interleaved_from_blocks ? Engine::interleaved : Engine::openssl;
}

// The bitsliced engine over the whole call: the same walk as walk_blocks
// (every whole block, then the final partial one padded), batch by batch.
std::int32_t walk_bitsliced(const unsigned char* input, std::int32_t length, unsigned char* output,
                            unsigned char pad_byte, DesOperation operation,
                            const BitslicedKey& first, const BitslicedKey& second) noexcept {
    bitsliced_ecb(fastest_bitsliced_variant(), operation, first, second, input,
                  static_cast<std::size_t>(length), output, pad_byte);
    return output_length(length);
}

// The interleaved DES over the whole call, with the same walk.
std::int32_t walk_interleaved(const unsigned char* input, std::int32_t length,
                              unsigned char* output, unsigned char pad_byte, DesOperation operation,
                              const InterleavedKey& first, const InterleavedKey& second) noexcept {
    interleaved_ecb(operation, first, second, input, static_cast<std::size_t>(length), output,
                    pad_byte);
    return output_length(length);
}

// walk(prepared) under key prepared as Key for one call, wiped afterwards.
template <typename Key, typename Walk>
std::int32_t with_call_key(const unsigned char* key,
                           void (*prepare)(Key&, const unsigned char*) noexcept,
                           Walk&& walk) noexcept {
    Key prepared;
    prepare(prepared, key);
    const std::int32_t written = walk(prepared);
    wipe(prepared);
    return written;
}

}  // namespace

void prepare_key(PreparedKey& prepared, const unsigned char* key) noexcept {
    set_key_unchecked(prepared.schedule, key);
    prepare_interleaved_key(prepared.interleaved, key);
    prepare_bitsliced_key(prepared.bitsliced, key);
}

std::int32_t single_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const unsigned char* key, CipherDirection direction) noexcept {
    const DesOperation operation = direction == CipherDirection::encrypt
                                       ? DesOperation::des_encrypt
                                       : DesOperation::des_decrypt;
    // Each engine prepares only the key form it uses, for this call alone.
    switch (engine_for(length, single_des_takeover_blocks)) {
        case Engine::bitsliced:
            return with_call_key<BitslicedKey>(
                key, prepare_bitsliced_key, [&](const auto& prepared) {
                    return walk_bitsliced(input, length, output, single_des_pad_byte, operation,
                                          prepared, prepared);
                });
        case Engine::interleaved:
            return with_call_key<InterleavedKey>(
                key, prepare_interleaved_key, [&](const auto& prepared) {
                    return walk_interleaved(input, length, output, single_des_pad_byte, operation,
                                            prepared, prepared);
                });
        case Engine::openssl:
            break;
    }
    return with_call_key<KeySchedule>(key, set_key_unchecked, [&](const KeySchedule& schedule) {
        return walk_in_direction(
            input, length, output, single_des_pad_byte, direction,
            [&](const unsigned char* block, unsigned char* result) {
                des_encrypt_block(block, result, schedule);
            },
            [&](const unsigned char* block, unsigned char* result) {
                des_decrypt_block(block, result, schedule);
            });
    });
}

std::int32_t triple_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                        const PreparedKey& first_key, const PreparedKey& second_key,
                        CipherDirection direction) noexcept {
    const DesOperation operation = direction == CipherDirection::encrypt
                                       ? DesOperation::ede_encrypt
                                       : DesOperation::ede_decrypt;
    switch (engine_for(length, triple_des_takeover_blocks)) {
        case Engine::bitsliced:
            return walk_bitsliced(input, length, output, triple_des_pad_byte, operation,
                                  first_key.bitsliced, second_key.bitsliced);
        case Engine::interleaved:
            return walk_interleaved(input, length, output, triple_des_pad_byte, operation,
                                    first_key.interleaved, second_key.interleaved);
        case Engine::openssl:
            break;
    }
    const KeySchedule& first = first_key.schedule;
    const KeySchedule& second = second_key.schedule;
    return walk_in_direction(
        input, length, output, triple_des_pad_byte, direction,
        [&](const unsigned char* block, unsigned char* result) {
            ede_encrypt_block(block, result, first, second);
        },
        [&](const unsigned char* block, unsigned char* result) {
            ede_decrypt_block(block, result, first, second);
        });
}

}  // namespace ri3zed
