#pragma once

// What the processor can run beyond the build's baseline, for the engines
// that come in variants per instruction set. One file per processor family
// asks: processor_x86.cpp CPUID and XGETBV, processor_arm64.cpp the kernel's
// hardware capabilities (getauxval), processor_other.cpp answers no to
// everything. The answer is found at the first call that needs it, never at
// load time, and kept for every engine (processor.cpp); nothing here
// allocates.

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

    // ARM64: Advanced SIMD (NEON), part of every ARMv8-A processor but
    // reported all the same.
    bool neon = false;
    // ARM64: NEON with ARMv8.2's SHA3 extension, whose EOR3 (a ^ b ^ c) and
    // BCAX (a ^ (b & ~c)) are three-input gates.
    bool neon_sha3 = false;
};

// The processor's features: asked at the first call and kept, one answer
// for every engine; afterwards an atomic load.
ProcessorFeatures processor_features() noexcept;

// The processor family's own question, each time it is called: what
// processor_features() keeps.
ProcessorFeatures ask_processor_features() noexcept;

}  // namespace ri3zed
