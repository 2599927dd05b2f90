# 64-bit file offsets, inode numbers and time for every target of the project.
#
# A 32-bit glibc build otherwise has a 32-bit off_t, ino_t and time_t: the
# command cannot open an input of 2 GiB or more, stat() of a key file on a
# file system with 64-bit inode numbers fails with EOVERFLOW (so the key file
# never loads), and from 2038 time() returns -1, so GetIndexKey gives the same
# index for every call. glibc takes _TIME_BITS=64 only together with
# _FILE_OFFSET_BITS=64. On a 64-bit system both change nothing, so they are
# set for every build outside Windows rather than for 32-bit ones alone.
#
# 32-bit MinGW-w64 with msvcrt makes time_t 32 bits, and time() the _time32
# that fails from 2038, unless __MINGW_USE_VC2005_COMPAT asks for the 64-bit
# time_t that MSVC and 64-bit Windows have anyway. Windows files are reached
# through the Win32 API, whose sizes and offsets are 64-bit already.
#
# The exported header carries no off_t, ino_t or time_t, so a host built
# without these definitions calls the library exactly as before.
include(CheckCXXSourceCompiles)

if(WIN32)
    set(ri3zed_64_bit_definitions __MINGW_USE_VC2005_COMPAT)
    set(ri3zed_64_bit_types time_t)
else()
    set(ri3zed_64_bit_definitions _FILE_OFFSET_BITS=64 _TIME_BITS=64)
    set(ri3zed_64_bit_types off_t ino_t time_t)
endif()
add_compile_definitions(${ri3zed_64_bit_definitions})

# A C library that ignores them (glibc before 2.34 has no _TIME_BITS) still
# builds, with a warning.
list(TRANSFORM ri3zed_64_bit_definitions PREPEND -D OUTPUT_VARIABLE CMAKE_REQUIRED_DEFINITIONS)
list(TRANSFORM ri3zed_64_bit_types REPLACE "(.+)" "sizeof(\\1) == 8" OUTPUT_VARIABLE ri3zed_size_checks)
list(JOIN ri3zed_size_checks " && " ri3zed_size_checks)
check_cxx_source_compiles("
    #include <sys/types.h>
    #include <time.h>
    static_assert(${ri3zed_size_checks}, \"32-bit types\");
    int main() { return 0; }" RI3ZED_HAVE_64_BIT_TYPES)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(NOT RI3ZED_HAVE_64_BIT_TYPES)
    list(JOIN ri3zed_64_bit_types ", " ri3zed_64_bit_types)
    message(WARNING "${ri3zed_64_bit_types}: not all 64-bit even with ${ri3zed_64_bit_definitions}. "
        "From 2038 GetIndexKey will return the same index for every call, "
        "and the command may fail on inputs of 2 GiB or more.")
endif()
