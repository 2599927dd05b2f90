#include "common/wipe.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <string.h>
#endif

namespace ri3zed {

void wipe(void* data, std::size_t size) noexcept {
#if defined(_WIN32)
    SecureZeroMemory(data, size);
#else
    // glibc, musl and the BSDs promise that explicit_bzero survives optimisation.
    explicit_bzero(data, size);
#endif
}

}  // namespace ri3zed
