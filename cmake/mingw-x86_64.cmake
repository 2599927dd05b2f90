# Cross-compiling for 64-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-x86-64-posix).
# Usage: cmake --preset win64, or cmake --toolchain cmake/mingw-x86_64.cmake
# [-DOPENSSL_ROOT_DIR=<prefix>] with a static libcrypto built for the same
# target under <prefix>. Without OPENSSL_ROOT_DIR, the one scripts/check-windows
# builds and keeps in ${XDG_CACHE_HOME:-~/.cache}/ri3zed/openssl-mingw-x86_64.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(RI3ZED_MINGW_TRIPLET x86_64-w64-mingw32)
set(RI3ZED_MINGW_ARCH x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
