#pragma once

#include <cstddef>

namespace ri3zed::test {

// A buffer of exactly `size` bytes placed against an inaccessible page, so
// that touching one byte outside it faults at once. At::end puts the guard
// page right after the last byte, At::start right before the first.
class GuardedBuffer {
public:
    enum class At { start, end };

    GuardedBuffer(std::size_t size, At guard);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    unsigned char* mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace ri3zed::test
