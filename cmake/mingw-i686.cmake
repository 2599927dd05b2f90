# Cross-compiling for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
# Usage: cmake --preset win32, or cmake --toolchain cmake/mingw-i686.cmake
# [-DOPENSSL_ROOT_DIR=<prefix>] with a static libcrypto built for the same
# target under <prefix>. Without OPENSSL_ROOT_DIR, the one scripts/check-windows
# builds and keeps in ${XDG_CACHE_HOME:-~/.cache}/ri3zed/openssl-mingw-i686.
#
# The posix thread model. The library starts no threads, but MinGW keeps any
# thread_local variable (here or in the C++ runtime) in emulated TLS, and only
# with winpthread behind it is a thread's block freed when the thread ends;
# under the win32 model it never is, so a host that starts many threads would
# leak. Whatever winpthread is needed is linked statically like the rest, so
# the DLL still needs no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(RI3ZED_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${RI3ZED_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RI3ZED_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RI3ZED_MINGW_TRIPLET}-windres)

if(NOT OPENSSL_ROOT_DIR)
    if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        set(ri3zed_cache "$ENV{XDG_CACHE_HOME}/ri3zed")
    else()
        set(ri3zed_cache "$ENV{HOME}/.cache/ri3zed")
    endif()
    if(EXISTS "${ri3zed_cache}/openssl-mingw-i686/lib/libcrypto.a")
        set(OPENSSL_ROOT_DIR "${ri3zed_cache}/openssl-mingw-i686")
    endif()
endif()

# Libraries and headers come from the MinGW sysroot and the OpenSSL prefix,
# never from the build machine; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${RI3ZED_MINGW_TRIPLET})
if(OPENSSL_ROOT_DIR)
    list(APPEND CMAKE_FIND_ROOT_PATH "${OPENSSL_ROOT_DIR}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
