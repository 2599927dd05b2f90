#pragma once

// What every DES engine is handed: one struct of a call's whole blocks and
// the keys to run them under, the same for every engine and variant but for
// the form of the key each prepares (BlockwiseKey, BitslicedKey).

#include <cstddef>

#include "transform/des/des_operation.hpp"

namespace ri3zed {

template <typename Key>
struct DesBlocks {
    DesOperation operation;
    const Key* first;
    const Key* second;  // read by the triple-DES operations only
    // blocks whole 8-byte blocks of input into output, which may equal input
    // (in place) or be disjoint from it.
    const unsigned char* input;
    unsigned char* output;
    std::size_t blocks;
    // Where the last block's 8 bytes are read from instead of input, or null
    // when all of them are in input: the walker's working block, which holds
    // the call's final partial block completed with the pad byte, while its
    // result goes to output as every other block's does.
    const unsigned char* last_block = nullptr;
};

}  // namespace ri3zed
