# What the MinGW-w64 toolchain files share; mingw-i686.cmake and
# mingw-x86_64.cmake set RI3ZED_MINGW_TRIPLET (the compiler prefix) and
# RI3ZED_MINGW_ARCH (the name of the cached libcrypto) and include this.
#
# The posix thread model. The library starts no threads, but MinGW keeps any
# thread_local variable (here or in the C++ runtime) in emulated TLS, and only
# with winpthread behind it is a thread's block freed when the thread ends;
# under the win32 model it never is, so a host that starts many threads would
# leak. Whatever winpthread is needed is linked statically like the rest, so
# the DLL still needs no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${RI3ZED_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RI3ZED_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RI3ZED_MINGW_TRIPLET}-windres)
# The stdcall DLL's import library is written by dlltool (src/CMakeLists.txt).
set(CMAKE_DLLTOOL ${RI3ZED_MINGW_TRIPLET}-dlltool)

# Without OPENSSL_ROOT_DIR, the libcrypto that scripts/check-windows builds
# for this target and names with the link openssl-mingw-<arch> in its cache.
if(NOT OPENSSL_ROOT_DIR)
    if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        set(ri3zed_cache "$ENV{XDG_CACHE_HOME}/ri3zed")
    else()
        set(ri3zed_cache "$ENV{HOME}/.cache/ri3zed")
    endif()
    if(EXISTS "${ri3zed_cache}/openssl-mingw-${RI3ZED_MINGW_ARCH}/lib/libcrypto.a")
        set(OPENSSL_ROOT_DIR "${ri3zed_cache}/openssl-mingw-${RI3ZED_MINGW_ARCH}")
    endif()
    # The DLL and ri3zed.exe need no OpenSSL; the Windows host tests and the
    # benchmarks link that libcrypto (the tests' oracle, the benchmarks'
    # baseline), which no Debian package provides for MinGW. Where it is
    # missing, the top-level CMakeLists.txt stops with this message when it
    # would look for OpenSSL, in place of FindOpenSSL's "Could NOT find
    # OpenSSL".
    if(NOT OPENSSL_ROOT_DIR)
        set(RI3ZED_MINGW_NO_LIBCRYPTO
            "The Windows tests and benchmarks link a static OpenSSL libcrypto built for "
            "${RI3ZED_MINGW_TRIPLET}, and there is none in ${ri3zed_cache}: run "
            "scripts/check-windows first, which builds one into that cache (or pass "
            "-DOPENSSL_ROOT_DIR=<prefix> of one of your own). The DLL and ri3zed.exe "
            "alone need none: configure without RI3ZED_BUILD_WINDOWS_TESTS and "
            "RI3ZED_BUILD_WINDOWS_BENCHMARKS.")
        string(JOIN "" RI3ZED_MINGW_NO_LIBCRYPTO ${RI3ZED_MINGW_NO_LIBCRYPTO})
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
