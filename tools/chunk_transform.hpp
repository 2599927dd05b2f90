#pragma once

// What the stream transform (stream_transform.*) and the parallel one
// (parallel_transform.*) both deal in: the chunk of input that one library
// call takes, and that call.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ri3zed::cli {

// The input goes through the library in chunks of this many bytes: whole
// blocks, so only the final call sees a partial block and pads it, and the
// output equals that of one call on the whole input.
inline constexpr std::size_t chunk_size = std::size_t{1024} * 1024;

// One library call on length bytes at data, in place: returns the output
// length, or -1 when the library refused.
using ChunkTransform = std::function<std::int32_t(unsigned char* data, std::int32_t length)>;

}  // namespace ri3zed::cli
