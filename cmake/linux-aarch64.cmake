# A Linux build for 64-bit ARM (ARMv8-A), little-endian, with Debian's
# g++-aarch64-linux-gnu cross compiler; its programs run under qemu-aarch64.
set(RI3ZED_CROSS_PROCESSOR aarch64)
set(RI3ZED_CROSS_TRIPLET aarch64-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake")
