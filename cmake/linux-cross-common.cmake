# What the Linux cross toolchain files share; linux-aarch64.cmake,
# linux-s390x.cmake and linux-riscv64.cmake set RI3ZED_CROSS_PROCESSOR (as
# uname -m names it) and RI3ZED_CROSS_TRIPLET (the compiler prefix, Debian's
# multiarch name) and include this.
#
# Debian's cross compilers (g++-<arch>-linux-gnu) bring their C library in
# /usr/<triplet>. The test suite's OpenSSL and GoogleTest are built for the
# target by scripts/check-architectures, cached outside the checkout, and
# found here through the links it keeps there (or OPENSSL_ROOT_DIR and
# GTest_DIR given on the command line). Programs built for the target run
# under qemu-user, which ctest and gtest_discover_tests put before them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${RI3ZED_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${RI3ZED_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RI3ZED_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${RI3ZED_CROSS_TRIPLET})

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${RI3ZED_CROSS_PROCESSOR} -L /usr/${RI3ZED_CROSS_TRIPLET})

if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(ri3zed_cache "$ENV{XDG_CACHE_HOME}/ri3zed")
else()
    set(ri3zed_cache "$ENV{HOME}/.cache/ri3zed")
endif()
if(NOT OPENSSL_ROOT_DIR AND EXISTS "${ri3zed_cache}/openssl-linux-${RI3ZED_CROSS_PROCESSOR}/lib/libcrypto.a")
    set(OPENSSL_ROOT_DIR "${ri3zed_cache}/openssl-linux-${RI3ZED_CROSS_PROCESSOR}")
    set(OPENSSL_USE_STATIC_LIBS ON)
endif()
if(EXISTS "${ri3zed_cache}/googletest-linux-${RI3ZED_CROSS_PROCESSOR}")
    list(APPEND CMAKE_PREFIX_PATH "${ri3zed_cache}/googletest-linux-${RI3ZED_CROSS_PROCESSOR}")
endif()

# Libraries and headers from the target's folders and the prefixes above
# only, never the build machine's; programs (the compilers, scdoc) from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${RI3ZED_CROSS_TRIPLET} ${OPENSSL_ROOT_DIR} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
