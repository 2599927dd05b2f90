// The library's five exported entry points. Each checks its arguments
// against the buffer contract, picks its keys and hands the buffers to the
// transform pair; nothing here touches a byte of the data itself.

#include "Ri3zed.h"

#include "frame/buffer_contract.hpp"
#include "keys/key_index.hpp"
#include "keys/key_store.hpp"
#include "transform/transforms.hpp"

namespace {

std::int32_t run_single_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                            const unsigned char* key, ri3zed::DesOperation operation) noexcept {
    if (!ri3zed::buffers_within_contract(input, length, output)) return ri3zed::refused;
    if (length == 0) return 0;
    if (key == nullptr) return ri3zed::refused;
    return ri3zed::single_des(input, length, output, key, operation);
}

std::int32_t run_triple_des(const unsigned char* input, std::int32_t length, unsigned char* output,
                            std::int32_t index, ri3zed::DesOperation operation) noexcept {
    if (!ri3zed::buffers_within_contract(input, length, output)) return ri3zed::refused;
    if (!ri3zed::is_valid_key_index(index)) return ri3zed::refused;
    if (length == 0) return 0;
    // Without key material there is nothing sound to encrypt under: refuse
    // rather than report success over zero keys.
    const ri3zed::TripleDesKeys* keys = ri3zed::triple_des_keys();
    if (keys == nullptr) return ri3zed::refused;
    return ri3zed::triple_des(input, length, output, keys->index_keys[index], keys->second_key,
                              operation);
}

}  // namespace

extern "C" {

RI3ZED_API int32_t RI3ZED_CALL DesEnc(const unsigned char* input, int32_t length,
                                      unsigned char* output, const unsigned char* key) {
    return run_single_des(input, length, output, key, ri3zed::DesOperation::des_encrypt);
}

RI3ZED_API int32_t RI3ZED_CALL DesDec(const unsigned char* input, int32_t length,
                                      unsigned char* output, const unsigned char* key) {
    return run_single_des(input, length, output, key, ri3zed::DesOperation::des_decrypt);
}

RI3ZED_API int32_t RI3ZED_CALL ZuEnc(const unsigned char* input, int32_t length,
                                     unsigned char* output, int32_t index) {
    return run_triple_des(input, length, output, index, ri3zed::DesOperation::ede_encrypt);
}

RI3ZED_API int32_t RI3ZED_CALL ZuDec(const unsigned char* input, int32_t length,
                                     unsigned char* output, int32_t index) {
    return run_triple_des(input, length, output, index, ri3zed::DesOperation::ede_decrypt);
}

RI3ZED_API int32_t RI3ZED_CALL GetIndexKey(void) { return ri3zed::current_key_index(); }

}  // extern "C"
