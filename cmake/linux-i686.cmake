# A 32-bit x86 Linux build on a 64-bit Debian host (gcc-12-multilib,
# g++-12-multilib) against the i386 packages of the dependencies
# (libssl-dev:i386, libgtest-dev:i386). The host can run what it builds, so this is not a cross
# build as far as CMake is concerned: tests run and are discovered directly.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

# The kernel's x86 headers (asm/) serve 32-bit code as well as 64-bit.
# Debian's gcc-multilib links /usr/include/asm to them, but it conflicts with
# every cross compiler, which the builds for other processors need; so this
# build takes the versioned gcc-12-multilib and finds them itself, after
# the project's include folders (it holds asm/ alone).
if(NOT EXISTS /usr/include/asm AND EXISTS /usr/include/x86_64-linux-gnu/asm)
    set(ri3zed_kernel_headers "${CMAKE_BINARY_DIR}/i386-kernel-headers")
    file(MAKE_DIRECTORY "${ri3zed_kernel_headers}")
    file(CREATE_LINK /usr/include/x86_64-linux-gnu/asm "${ri3zed_kernel_headers}/asm" SYMBOLIC)
    set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES "${ri3zed_kernel_headers}")
    set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${ri3zed_kernel_headers}")
endif()

# Debian's multiarch folder for i386, so that find_package picks the 32-bit
# libcrypto and GoogleTest and never the host's 64-bit ones.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
list(PREPEND CMAKE_PREFIX_PATH /usr/lib/i386-linux-gnu/cmake)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
