#include "parallel_transform.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

namespace ri3zed::cli {
namespace {

struct Chunk {
    std::unique_ptr<unsigned char[]> data;
    std::size_t length = 0;
    std::int32_t result = 0;
    bool done = false;  // transformed, and not yet taken by the sink
};

// Three roles. The calling thread reads: it fills free chunks from source
// and publishes them. Workers claim published chunks in input order and
// transform them. One writer thread hands finished chunks to sink in input
// order. Chunk n lives in chunks_[n % chunks_.size()] from the moment it is
// filled until sink has taken it, so memory stays at chunks_.size() buffers.
//
// Reading and writing on threads of their own keep the output flowing while
// the reader waits for a pipe, as it does on one thread: what has been read
// comes out without waiting for what has not.
class WorkerPool {
public:
    WorkerPool(unsigned jobs, const ChunkTransform& transform, const ChunkSink& sink)
        : jobs_(jobs), transform_(transform), sink_(sink), chunks_(std::size_t{2} * jobs) {}

    // Stops every thread (a worker finishes the chunk it holds, the writer
    // the chunk it writes) and wipes the buffers, which held plain text or
    // its cipher.
    ~WorkerPool() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        chunk_done_.notify_all();
        for (std::thread& thread : workers_) thread.join();
        if (writer_.joinable()) writer_.join();
        for (Chunk& chunk : chunks_) {
            if (chunk.data) wipe(chunk.data.get(), chunk_size);
        }
    }

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void run(const ChunkSource& source) {
        // The first chunk is done right here, as on one thread: an input of
        // one chunk starts no thread, and its output does not wait for the
        // second chunk to be read.
        Chunk& first = with_buffer(chunks_[0]);
        first.length = source(first.data.get());
        if (first.length > 0) {
            sink_(first.data.get(),
                  transform_(first.data.get(), static_cast<std::int32_t>(first.length)));
        }
        if (first.length < chunk_size) return;

        // A full first chunk may still be the only one: the read after it
        // says, before any thread starts. An input of whole chunks ends with
        // an empty read.
        Chunk* next = &with_buffer(chunk(filled_));
        next->length = source(next->data.get());
        if (next->length == 0) return;

        writer_ = std::thread([this] { write(); });
        std::exception_ptr source_error;
        for (;;) {
            const bool at_end = next->length < chunk_size;
            if (next->length > 0) publish();
            if (at_end) break;
            next = free_chunk();
            if (next == nullptr) break;  // the writer failed
            try {
                next->length = source(next->data.get());
            } catch (...) {
                source_error = std::current_exception();
                break;
            }
        }

        // What was read before the end, or before the input failed, is
        // written first, as on one thread; so a failure of the output in an
        // earlier chunk is the one reported.
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            input_ended_ = true;
        }
        chunk_done_.notify_all();
        writer_.join();
        if (sink_error_) std::rethrow_exception(sink_error_);
        if (source_error) std::rethrow_exception(source_error);
    }

private:
    Chunk& chunk(std::uint64_t number) { return chunks_[number % chunks_.size()]; }

    // chunk, its buffer made on first use: an input of a few chunks needs
    // only a few buffers.
    static Chunk& with_buffer(Chunk& chunk) {
        if (!chunk.data) chunk.data.reset(new unsigned char[chunk_size]);
        return chunk;
    }

    // The chunk that the next input goes into, once the writer has freed
    // one; null when the writer failed.
    Chunk* free_chunk() {
        std::unique_lock<std::mutex> lock(mutex_);
        chunk_free_.wait(lock, [&] { return sink_error_ || filled_ - written_ < chunks_.size(); });
        if (sink_error_) return nullptr;
        return &with_buffer(chunk(filled_));
    }

    // Hands the chunk just filled to the workers, and starts one more worker
    // while there are fewer than jobs: an input of a few chunks starts a few.
    void publish() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            chunk(filled_).done = false;
            ++filled_;
        }
        work_ready_.notify_one();
        if (workers_.size() < jobs_) workers_.emplace_back([this] { work(); });
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_ready_.wait(lock, [&] { return stopping_ || claimed_ < filled_; });
            if (stopping_) return;
            Chunk& claimed = chunk(claimed_++);
            lock.unlock();
            claimed.result =
                transform_(claimed.data.get(), static_cast<std::int32_t>(claimed.length));
            lock.lock();
            claimed.done = true;
            chunk_done_.notify_one();
        }
    }

    void write() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            chunk_done_.wait(lock, [&] {
                return stopping_ || (written_ < filled_ && chunk(written_).done) ||
                       (input_ended_ && written_ == filled_);
            });
            if (stopping_ || written_ == filled_) return;
            Chunk& oldest = chunk(written_);
            lock.unlock();
            try {
                sink_(oldest.data.get(), oldest.result);
            } catch (...) {
                lock.lock();
                sink_error_ = std::current_exception();
                chunk_free_.notify_one();
                return;
            }
            lock.lock();
            ++written_;
            chunk_free_.notify_one();
        }
    }

    const unsigned jobs_;
    const ChunkTransform& transform_;
    const ChunkSink& sink_;
    std::vector<Chunk> chunks_;
    std::vector<std::thread> workers_;
    std::thread writer_;

    std::mutex mutex_;
    std::condition_variable work_ready_;  // workers: a chunk to claim, or stopping_
    std::condition_variable chunk_done_;  // the writer: a chunk done, the end, or stopping_
    std::condition_variable chunk_free_;  // the reader: a chunk written, or sink_error_
    // Chunks counted from the second chunk of the input, all under mutex_.
    std::uint64_t filled_ = 0;   // published by the reader
    std::uint64_t claimed_ = 0;  // taken by a worker
    std::uint64_t written_ = 0;  // taken by the sink
    bool input_ended_ = false;
    bool stopping_ = false;
    std::exception_ptr sink_error_;
};

}  // namespace

void transform_in_parallel(unsigned jobs, const ChunkSource& source,
                           const ChunkTransform& transform, const ChunkSink& sink) {
    WorkerPool pool(jobs, transform, sink);
    pool.run(source);
}

}  // namespace ri3zed::cli
