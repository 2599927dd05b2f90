# Everything another project needs to pick the library up: the CMake package
# (Ri3zed::Ri3zed), the pkg-config file, the documents, and the Debian package
# that CPack builds from the same install rules (`cpack -G DEB`).
#
# The library, its header and the ri3zed command install themselves from
# src/ and tools/; this file adds what sits around them.

include(CMakePackageConfigHelpers)

set(RI3ZED_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Ri3zed"
    CACHE STRING "Where the CMake package files go, relative to the install prefix")
set(RI3ZED_PACKAGE_MAINTAINER "Ri3zed maintainers <maintainers@users.noreply.c-seed-61eaad31.example>"
    CACHE STRING "Maintainer named in the Debian package")

# CMake package. The exported targets file and the config file locate the
# prefix from their own position, so the installed tree can be moved.
install(EXPORT Ri3zedTargets
    NAMESPACE Ri3zed::
    FILE Ri3zedTargets.cmake
    DESTINATION "${RI3ZED_CMAKE_PACKAGE_DIR}")

configure_package_config_file(
    "${CMAKE_CURRENT_LIST_DIR}/Ri3zedConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/package/Ri3zedConfig.cmake"
    INSTALL_DESTINATION "${RI3ZED_CMAKE_PACKAGE_DIR}")

# 1.x consumers accept any 1.y; the architecture check stays on, so a 32-bit
# build does not pick up a 64-bit library.
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/package/Ri3zedConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}"
    COMPATIBILITY SameMajorVersion)

install(FILES
    "${PROJECT_BINARY_DIR}/package/Ri3zedConfig.cmake"
    "${PROJECT_BINARY_DIR}/package/Ri3zedConfigVersion.cmake"
    DESTINATION "${RI3ZED_CMAKE_PACKAGE_DIR}")

# pkg-config. The prefix is written at install time rather than at configure
# time, because one build tree is installed both under a temporary prefix
# (`cmake --install --prefix`) and under /usr (CPack, which installs through
# DESTDIR and so still sees /usr as the prefix).
foreach(kind IN ITEMS LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(ri3zed_pc_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(ri3zed_pc_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()

install(CODE "
set(PROJECT_DESCRIPTION [==[${PROJECT_DESCRIPTION}]==])
set(PROJECT_VERSION [==[${PROJECT_VERSION}]==])
set(RI3ZED_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
set(RI3ZED_PC_LIBDIR [==[${ri3zed_pc_LIBDIR}]==])
set(RI3ZED_PC_INCLUDEDIR [==[${ri3zed_pc_INCLUDEDIR}]==])
configure_file([==[${CMAKE_CURRENT_LIST_DIR}/ri3zed.pc.in]==]
               [==[${PROJECT_BINARY_DIR}/package/ri3zed.pc]==] @ONLY)
")
install(FILES "${PROJECT_BINARY_DIR}/package/ri3zed.pc"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(FILES
    "${PROJECT_SOURCE_DIR}/README.md"
    "${PROJECT_SOURCE_DIR}/docs/key-file.md"
    "${PROJECT_SOURCE_DIR}/LICENSE"
    DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The DLL has OpenSSL's libcrypto linked into it, so OpenSSL's notice and
# licence travel beside it.
if(WIN32)
    install(FILES "${PROJECT_SOURCE_DIR}/LICENSE-OpenSSL"
        DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

# Debian package: one package holding the library with its soname links, the
# header, the package files, the ri3zed command and the documents. Left to the
# enclosing project when Ri3zed is built as part of another one.
if(PROJECT_IS_TOP_LEVEL)
    set(CPACK_GENERATOR "DEB")
    set(CPACK_PACKAGE_NAME "ri3zed")
    set(CPACK_PACKAGE_VENDOR "Ri3zed")
    set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
    set(CPACK_PACKAGE_CONTACT "${RI3ZED_PACKAGE_MAINTAINER}")
    set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
    set(CPACK_STRIP_FILES ON)

    set(CPACK_DEBIAN_PACKAGE_NAME "ri3zed")
    set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RI3ZED_PACKAGE_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION "libs")
    set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
    # The summary line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY.
    string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "A small shared library (libRi3zed.so.1) with five C functions: DesEnc and"
        "DesDec encrypt and decrypt under the caller's 8-byte DES key; ZuEnc and"
        "ZuDec use two-key triple DES under a key table read from a key file;"
        "GetIndexKey picks a table index. Also holds the header, the CMake and"
        "pkg-config package files, and the ri3zed command for key files and"
        "one-off transforms.")
    # Dependencies (libc6, libssl3, ...) come from dpkg-shlibdeps; the shlibs
    # file lets other packages' dpkg-shlibdeps depend on this one. CPack adds
    # the postinst and postrm that run ldconfig, since the library lands under
    # /usr/lib.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

    # Debian looks for the licence in /usr/share/doc/<package>/copyright, in
    # its machine-readable form; the package name is lower case, unlike
    # CMAKE_INSTALL_DOCDIR's project name.
    if(NOT WIN32)
        install(FILES "${CMAKE_CURRENT_LIST_DIR}/debian/copyright"
            DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_PACKAGE_NAME}")
    endif()

    include(CPack)
endif()
