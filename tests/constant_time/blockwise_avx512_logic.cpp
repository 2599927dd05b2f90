// The blockwise AVX-512 variant's own source, built on an emulation of the
// instructions it uses (emulated/transform/des/blockwise/avx512_instructions.hpp, found
// before src/ on this file's include path), without AVX-512, so that
// Valgrind can run it. Its entry points are renamed here, so that they stand
// beside the real ones in one program. What this shows and what it does not:
// the emulation's header says.

#define prepare_blockwise_key_avx512 prepare_blockwise_key_avx512_logic
#define blockwise_blocks_avx512 blockwise_blocks_avx512_logic

#include "transform/des/blockwise/blockwise_des_avx512.cpp"
