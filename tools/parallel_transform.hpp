#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "chunk_transform.hpp"

namespace ri3zed::cli {

// Fills chunk with up to chunk_size bytes of input and returns how many; a
// chunk shorter than chunk_size is the last one.
using ChunkSource = std::function<std::size_t(unsigned char* chunk)>;

// Takes one chunk after the transform: result is the transform's return
// value, the output length or -1.
using ChunkSink = std::function<void(const unsigned char* chunk, std::int32_t result)>;

// Runs transform on every chunk that source gives, on up to jobs threads
// (jobs >= 2), and hands the chunks to sink in input order, so that sink
// sees what one thread would have produced. source runs on the calling
// thread; sink on the calling thread for the first chunk, then on one writer
// thread, never two calls at once; the workers run nothing but transform.
// Output keeps flowing while source waits for input. An exception from
// source or sink is rethrown here, once what came before it was written and
// every thread has ended, so a failure leaves what one thread would have
// left. At most 2 * jobs chunks are held at once, whatever the input's size.
// An input of one chunk starts no thread.
void transform_in_parallel(unsigned jobs, const ChunkSource& source,
                           const ChunkTransform& transform, const ChunkSink& sink);

}  // namespace ri3zed::cli
