# A Linux build for IBM Z (s390x), 64-bit big-endian, with Debian's
# g++-s390x-linux-gnu cross compiler; its programs run under qemu-s390x.
set(RI3ZED_CROSS_PROCESSOR s390x)
set(RI3ZED_CROSS_TRIPLET s390x-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake")
