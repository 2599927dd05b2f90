# A Linux build for 64-bit RISC-V (RV64GC), little-endian, with Debian's
# g++-riscv64-linux-gnu cross compiler; its programs run under qemu-riscv64.
set(RI3ZED_CROSS_PROCESSOR riscv64)
set(RI3ZED_CROSS_TRIPLET riscv64-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake")
