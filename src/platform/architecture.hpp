#pragma once

// The processor family the build is for: the one place that asks the
// compiler. The engines' variant lists, their break-even counts and the
// stack wipes of 32-bit code are chosen from it with if constexpr, so a
// variant built for one family is never named on another.

namespace ri3zed {

enum class Architecture {
    x86_64,
    x86_32,
    arm64,
    s390x,  // the portable variants alone; every frame holds a 160-byte save area
    other,  // RISC-V and the rest: the portable variants alone
};

inline constexpr Architecture architecture =
#if defined(__x86_64__) || defined(_M_X64)
    Architecture::x86_64;
#elif defined(__i386__) || defined(_M_IX86)
    Architecture::x86_32;
#elif defined(__aarch64__) || defined(_M_ARM64)
    Architecture::arm64;
#elif defined(__s390x__)
    Architecture::s390x;
#else
    Architecture::other;
#endif

inline constexpr bool is_x86 =
    architecture == Architecture::x86_64 || architecture == Architecture::x86_32;

}  // namespace ri3zed
