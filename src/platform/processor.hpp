#pragma once

// What the processor can run beyond the build's baseline, for the engines
// that come in variants per instruction set. One file per processor family:
// processor_x86.cpp asks CPUID and XGETBV, processor_other.cpp answers no to
// everything. Asked at the caller's first call, never at load time; nothing
// here allocates.

namespace ri3zed {

struct ProcessorFeatures {
    bool sse2 = false;
    // SSSE3 (pshufb).
    bool ssse3 = false;
    // AVX2, with the 256-bit registers saved by the operating system.
    bool avx2 = false;
    // AVX-512 Foundation, with the 512-bit registers and the mask registers
    // saved by the operating system.
    bool avx512 = false;
    // AVX-512 Foundation as above, with Byte and Word (BW), Vector Length
    // (VL), Vector Byte Manipulation (VBMI: vpermt2b on bytes), Bit
    // Algorithms (BITALG: vpshufbitqmb) and the Galois field instructions
    // (GFNI: gf2p8affineqb).
    bool avx512_bit_and_byte_shuffles = false;
};

// The processor's features as found now; cheap enough to ask once per
// process and keep.
ProcessorFeatures processor_features() noexcept;

}  // namespace ri3zed
