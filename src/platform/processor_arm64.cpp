// ARM64 (Linux): the kernel reports what the processor implements in the
// hardware capabilities of the auxiliary vector, which it hands every
// process at start; reading them is a lookup in that vector, no system call.

#include <sys/auxv.h>

#include "platform/processor.hpp"

namespace ri3zed {
namespace {

// The bits of AT_HWCAP that the engines ask about, as the kernel's
// asm/hwcap.h numbers them (glibc's bits/hwcap.h has the same names).
constexpr unsigned long hwcap_asimd = 1ul << 1;
constexpr unsigned long hwcap_sha3 = 1ul << 17;

}  // namespace

ProcessorFeatures ask_processor_features() noexcept {
    ProcessorFeatures features;
    const unsigned long hwcap = getauxval(AT_HWCAP);
    features.neon = (hwcap & hwcap_asimd) != 0;
    features.neon_sha3 = features.neon && (hwcap & hwcap_sha3) != 0;
    return features;
}

}  // namespace ri3zed
