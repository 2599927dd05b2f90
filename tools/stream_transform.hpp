#pragma once

#include <cstdint>

#include "chunk_transform.hpp"

namespace ri3zed::cli {

class InputFile;
class OutputFile;

// Reads all of input, runs it through transform chunk by chunk and writes
// the result to output (without committing it). With hex, the input is hex
// text and the output lowercase hex text ending in a newline. With jobs above
// 1 the chunks are transformed on up to jobs threads and written in order,
// the same bytes as with 1. Memory stays bounded by a few chunks a thread and
// a text buffer whatever the input's size. Malformed hex text is a usage
// error, a refused call a runtime failure. Returns the number of bytes the
// input held (decoded, with hex).
std::uint64_t transform_stream(InputFile& input, OutputFile& output, bool hex, unsigned jobs,
                               const ChunkTransform& transform);

}  // namespace ri3zed::cli
