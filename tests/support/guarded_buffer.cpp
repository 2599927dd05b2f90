/*
 * Maps whole pages plus one inaccessible page and places the bytes flush against that page; the
 * destructor unmaps everything in one go.
 */
#include "guarded_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

namespace ri3zed::test {

GuardedBuffer::GuardedBuffer(std::size_t size, At guard) : size_(size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages, with one page even for size 0: on 4096-byte pages, 4097 bytes take
    // two.
    const std::size_t data_pages = (size + page - 1) / page + (size == 0 ? 1 : 0);
    mapping_size_ = (data_pages + 1) * page;
    void* mapping =
        mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::runtime_error("mmap failed");
    mapping_ = static_cast<unsigned char*>(mapping);
    if (guard == At::end) {
        unsigned char* guard_page = mapping_ + data_pages * page;
        mprotect(guard_page, page, PROT_NONE);
        // The slack from rounding up falls before the data.
        data_ = guard_page - size;
    } else {
        mprotect(mapping_, page, PROT_NONE);
        data_ = mapping_ + page;
    }
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mapping_size_); }

}  // namespace ri3zed::test
