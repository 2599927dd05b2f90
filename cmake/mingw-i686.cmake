# Cross-compiling for 32-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-i686-posix).
# Usage: cmake --preset win32 (or win32-stdcall), or cmake --toolchain
# cmake/mingw-i686.cmake [-DOPENSSL_ROOT_DIR=<prefix>] with a static libcrypto
# built for the same target under <prefix>. Without OPENSSL_ROOT_DIR, the one
# scripts/check-windows builds and keeps in
# ${XDG_CACHE_HOME:-~/.cache}/ri3zed/openssl-mingw-i686.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(RI3ZED_MINGW_TRIPLET i686-w64-mingw32)
set(RI3ZED_MINGW_ARCH i686)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
