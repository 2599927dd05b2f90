# Everything another project needs to pick the library up: the CMake package
# (Ri3zed::Ri3zed), the pkg-config file, the documents, and the Debian
# packages that CPack builds (`cpack -G DEB`).
#
# The library, its header and the ri3zed command install themselves from
# src/ and tools/; this file adds what sits around them.

include(CMakePackageConfigHelpers)

set(RI3ZED_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Ri3zed"
    CACHE STRING "Where the CMake package files go, relative to the install prefix")
set(RI3ZED_PACKAGE_MAINTAINER "Ri3zed maintainers <maintainers@users.noreply.c-seed-61eaad31.example>"
    CACHE STRING "The Maintainer of the Debian packages and of their changelog entry: \"Name <address>\"")

# CMake package. The exported targets file and the config file locate the
# prefix from their own position, so the installed tree can be moved.
install(EXPORT Ri3zedTargets
    NAMESPACE Ri3zed::
    FILE Ri3zedTargets.cmake
    DESTINATION "${RI3ZED_CMAKE_PACKAGE_DIR}"
    COMPONENT development)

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
    DESTINATION "${RI3ZED_CMAKE_PACKAGE_DIR}"
    COMPONENT development)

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
" COMPONENT development)
install(FILES "${PROJECT_BINARY_DIR}/package/ri3zed.pc"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    COMPONENT development)

# The README with the pages it links to, at the paths its links name: every
# page of docs/ with the plot in docs/, and the bindings' READMEs. key-file.md
# beside the README, the name ri3zed(1) gives, is a link to docs/key-file.md.
file(GLOB ri3zed_linked_documents CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md")
list(APPEND ri3zed_linked_documents "${PROJECT_SOURCE_DIR}/docs/throughput.png")
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
file(CREATE_LINK docs/key-file.md "${PROJECT_BINARY_DIR}/package/key-file.md" SYMBOLIC)
set(ri3zed_top_documents
    "${PROJECT_SOURCE_DIR}/README.md"
    "${PROJECT_BINARY_DIR}/package/key-file.md")
install(FILES ${ri3zed_top_documents} "${PROJECT_SOURCE_DIR}/LICENSE"
    DESTINATION "${CMAKE_INSTALL_DOCDIR}"
    COMPONENT documentation)
install(FILES ${ri3zed_linked_documents}
    DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs"
    COMPONENT documentation)
foreach(binding IN ITEMS python node)
    install(FILES "${PROJECT_SOURCE_DIR}/${binding}/README.md"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}/${binding}"
        COMPONENT documentation)
endforeach()

# ---------------------------------------------------------------------------
# The Debian packages, split as Debian splits a library:
#   libri3zed1     the shared library and its soname link; the folder of the
#                  build's default key file (see below)
#   libri3zed-dev  the header, the libRi3zed.so link, the CMake and pkg-config
#                  files, Ri3zed(3); depends on exactly this libri3zed1
#   ri3zed         the command, which links libri3zed1, and ri3zed(1)
# each with its documents in /usr/share/doc/<package>: the licence in
# Debian's machine-readable form (copyright), the Debian changelog and the
# upstream one (changelog.Debian.gz, changelog.gz, compressed as Debian's
# tools do, with gzip -9n). Configure with -DCMAKE_INSTALL_PREFIX=/usr and
# -DRI3ZED_DEFAULT_KEY_FILE=/etc/ri3zed/Ri3zed.keys (README, Packaging).
# A cross build names the multiarch library folder itself, as debhelper
# does (-DCMAKE_INSTALL_LIBDIR=lib/aarch64-linux-gnu: GNUInstallDirs picks it
# only in a native build), and may need RI3ZED_DEB_TARGET_PACKAGES (below);
# scripts/check-arm64-packages builds the arm64 packages that way.
#
# The packages' contents are install rules of their own components, marked
# EXCLUDE_FROM_ALL so that a plain `cmake --install` keeps its layout
# (share/doc/Ri3zed, no /etc); CPack installs exactly those components, plus
# `development` (the CMake and pkg-config files above). Left to the
# enclosing project when Ri3zed is built as part of another one.
if(PROJECT_IS_TOP_LEVEL AND NOT WIN32)
    find_program(RI3ZED_GZIP gzip)
    if(NOT RI3ZED_GZIP)
        message(STATUS "The Debian packages cannot be made: gzip was not found")
        return()
    endif()

    set(deb_release 1)
    set(RI3ZED_DEB_VERSION "${PROJECT_VERSION}-${deb_release}")
    set(RI3ZED_DEB_LIBRARY_PACKAGE "libri3zed${PROJECT_VERSION_MAJOR}")
    set(deb_documents "${PROJECT_BINARY_DIR}/package/debian")
    set(deb_doc_root "${CMAKE_INSTALL_DATAROOTDIR}/doc")

    # The Debian changelog's one entry, dated when the build is configured
    # (or at SOURCE_DATE_EPOCH, for a reproducible build), and the upstream
    # changelog, both compressed at build time.
    string(TIMESTAMP RI3ZED_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
    configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.Debian.in"
        "${deb_documents}/changelog.Debian" @ONLY)
    configure_file("${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${deb_documents}/changelog" COPYONLY)
    add_custom_command(
        OUTPUT "${deb_documents}/changelog.Debian.gz" "${deb_documents}/changelog.gz"
        COMMAND "${RI3ZED_GZIP}" -9nkf changelog.Debian changelog
        DEPENDS "${deb_documents}/changelog.Debian" "${deb_documents}/changelog"
        WORKING_DIRECTORY "${deb_documents}"
        COMMENT "Compressing the Debian packages' changelogs"
        VERBATIM)
    add_custom_target(ri3zed_debian_documents ALL
        DEPENDS "${deb_documents}/changelog.Debian.gz" "${deb_documents}/changelog.gz")

    # What each package holds. The library and the command install
    # themselves (src/, tools/) into the default component, whole, for
    # `cmake --install`; the packages part the library from its libRi3zed.so
    # link and its header, so they have rules of their own.
    install(TARGETS Ri3zed
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
            COMPONENT deb_library NAMELINK_COMPONENT deb_development EXCLUDE_FROM_ALL
        PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
            COMPONENT deb_development EXCLUDE_FROM_ALL)
    set(deb_components deb_library development deb_development)
    set(deb_packages library development)
    if(TARGET ri3zed)
        install(TARGETS ri3zed RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
            COMPONENT deb_command EXCLUDE_FROM_ALL)
        list(APPEND deb_components deb_command)
        list(APPEND deb_packages command)
    endif()
    set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME "${RI3ZED_DEB_LIBRARY_PACKAGE}")
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "libri3zed-dev")
    set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME "ri3zed")
    # A package is a CPack component group: deb_<group>, and for
    # libri3zed-dev the development component too.
    set(CPACK_COMPONENT_DEVELOPMENT_GROUP development)
    foreach(package IN LISTS deb_packages)
        string(TOUPPER "${package}" group)
        set(name "${CPACK_DEBIAN_${group}_PACKAGE_NAME}")
        set(CPACK_COMPONENT_DEB_${group}_GROUP ${package})
        install(FILES
            "${CMAKE_CURRENT_LIST_DIR}/debian/copyright"
            "${deb_documents}/changelog.Debian.gz"
            "${deb_documents}/changelog.gz"
            DESTINATION "${deb_doc_root}/${name}"
            COMPONENT deb_${package} EXCLUDE_FROM_ALL)
    endforeach()
    install(FILES ${ri3zed_top_documents}
        DESTINATION "${deb_doc_root}/${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME}"
        COMPONENT deb_library EXCLUDE_FROM_ALL)
    install(FILES ${ri3zed_linked_documents}
        DESTINATION "${deb_doc_root}/${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME}/docs"
        COMPONENT deb_library EXCLUDE_FROM_ALL)
    foreach(binding IN ITEMS python node)
        install(FILES "${PROJECT_SOURCE_DIR}/${binding}/README.md"
            DESTINATION "${deb_doc_root}/${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME}/${binding}"
            COMPONENT deb_library EXCLUDE_FROM_ALL)
    endforeach()
    # The manual pages (docs/man), compressed as Debian ships them: ri3zed(1)
    # with the command, Ri3zed(3) and its links with the header.
    if(TARGET ri3zed_man_pages)
        if("ri3zed.1" IN_LIST RI3ZED_MAN_PAGES)
            install(FILES "${RI3ZED_MAN_DIR}/ri3zed.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
                COMPONENT deb_command EXCLUDE_FROM_ALL)
        endif()
        list(TRANSFORM RI3ZED_MAN_PAGE_LINKS REPLACE "(.+)" "${RI3ZED_MAN_DIR}/\\1.gz"
            OUTPUT_VARIABLE deb_man_links)
        install(FILES "${RI3ZED_MAN_DIR}/Ri3zed.3.gz" ${deb_man_links}
            DESTINATION "${CMAKE_INSTALL_MANDIR}/man3"
            COMPONENT deb_development EXCLUDE_FROM_ALL)
    endif()

    # The build's default key file, where a packager's build names one, is
    # a secret in the system's configuration folder (a key file in /usr/lib,
    # beside the library, would surprise every administrator). Its own
    # folder there, /etc/ri3zed, comes with libri3zed1, the package whose
    # library reads it, so that any host of the library finds it, with or
    # without the command. Mode 0750, owned by root: only root and the
    # folder's group reach the file; `dpkg-statoverride` gives that folder
    # to the group of the accounts that run the hosts.
    get_filename_component(deb_key_folder "${RI3ZED_DEFAULT_KEY_FILE}" DIRECTORY)
    if(deb_key_folder STREQUAL "${CMAKE_INSTALL_FULL_SYSCONFDIR}/ri3zed")
        install(DIRECTORY DESTINATION "${deb_key_folder}"
            DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
            COMPONENT deb_library EXCLUDE_FROM_ALL)
        # lintian expects 0755; the override says why not.
        string(REGEX REPLACE "^/" "" RI3ZED_DEB_KEY_FOLDER_IN_PACKAGE "${deb_key_folder}")
        configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides.in"
            "${deb_documents}/lintian-overrides" @ONLY)
        install(FILES "${deb_documents}/lintian-overrides"
            DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
            RENAME "${RI3ZED_DEB_LIBRARY_PACKAGE}"
            COMPONENT deb_library EXCLUDE_FROM_ALL)
    elseif(NOT RI3ZED_DEFAULT_KEY_FILE STREQUAL "")
        message(STATUS "The Debian packages ship no folder for ${RI3ZED_DEFAULT_KEY_FILE}; "
            "they ship ${CMAKE_INSTALL_FULL_SYSCONFDIR}/ri3zed for a key file in it")
    endif()

    set(CPACK_GENERATOR "DEB")
    set(CPACK_PACKAGE_NAME "ri3zed")
    set(CPACK_PACKAGE_VENDOR "Ri3zed")
    set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
    # Each package's description has its own summary line; an empty common
    # one keeps CPack from putting the project's in front of them.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
    set(CPACK_PACKAGE_CONTACT "${RI3ZED_PACKAGE_MAINTAINER}")
    set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
    set(CPACK_STRIP_FILES ON)

    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL ${deb_components})
    set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
    set(CPACK_DEBIAN_PACKAGE_SOURCE "ri3zed")
    set(CPACK_DEBIAN_PACKAGE_RELEASE ${deb_release})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RI3ZED_PACKAGE_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
    set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION "libs")
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
    set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION "utils")
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
        "${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME} (= ${RI3ZED_DEB_VERSION})")
    # The command links the library; dpkg-shlibdeps finds it in the library
    # package's staging folder (beside this one, relative to where CPack runs
    # it), which records no dependency for it, so the exact one is named.
    set(CPACK_DEBIAN_COMMAND_PACKAGE_DEPENDS
        "${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME} (= ${RI3ZED_DEB_VERSION})")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
        "../library${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")

    if(NOT RI3ZED_DEFAULT_KEY_FILE STREQUAL "")
        set(deb_key_text "The key file is ${RI3ZED_DEFAULT_KEY_FILE} unless RI3ZED_KEYS names another.")
    else()
        set(deb_key_text "The key file is Ri3zed.keys beside the library unless RI3ZED_KEYS names another.")
    endif()
    string(JOIN "\n" CPACK_DEBIAN_LIBRARY_DESCRIPTION
        "DES and two-key triple DES in ECB mode (shared library)"
        "Ri3zed is a small library with five C functions: DesEnc and DesDec"
        "encrypt and decrypt under the caller's 8-byte DES key; ZuEnc and ZuDec"
        "use two-key triple DES under a table of keys read from a key file;"
        "GetIndexKey picks a table index."
        "${deb_key_text}"
        "It exists to read and write what existing hosts and their data use:"
        "these ciphers, in ECB mode and without integrity, do not protect new data.")
    string(JOIN "\n" CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
        "DES and two-key triple DES in ECB mode (development files)"
        "Ri3zed is a small library with five C functions for DES and two-key"
        "triple DES in ECB mode."
        "This package holds the header Ri3zed.h, the link to the library, and"
        "the files that CMake (find_package(Ri3zed)) and pkg-config (ri3zed)"
        "read to build against it.")
    string(JOIN "\n" CPACK_DEBIAN_COMMAND_DESCRIPTION
        "DES and two-key triple DES in ECB mode (command)"
        "The ri3zed command encrypts and decrypts files and pipes through the"
        "Ri3zed library's functions, exactly as a host calls them, and makes and"
        "checks key files with the library's own rules.")

    # dpkg-shlibdeps gives the dependencies on libc6 and, for the command,
    # the C++ runtime (nothing shipped links libcrypto: scripts/check-packaging
    # fails a package that depends on it); the shlibs and symbols files let
    # other packages' dpkg-shlibdeps depend on libri3zed1. The ldconfig
    # trigger updates the linker's cache, as Debian's packages do; CPack adds
    # a postinst and a postrm that run ldconfig as well, since the library
    # lands under /usr/lib, and has no setting to leave them out (lintian
    # warns about them: maintscript-calls-ldconfig).
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/symbols.in"
        "${deb_documents}/control/symbols" @ONLY)
    configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/triggers"
        "${deb_documents}/control/triggers" COPYONLY)
    set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
        "${deb_documents}/control/symbols;${deb_documents}/control/triggers")

    # The packages are of the Debian architecture the build is for, which
    # dpkg-architecture names from the compiler's multiarch triplet
    # (x86_64-linux-gnu: amd64, aarch64-linux-gnu: arm64). CPack alone would
    # ask dpkg for the build machine's, which a cross build is not for.
    # Where dpkg-architecture or the triplet is missing, CPack's choice stays.
    find_program(RI3ZED_DPKG_ARCHITECTURE dpkg-architecture)
    set(deb_architecture "")
    if(RI3ZED_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
        # CC is the build's compiler: dpkg-architecture warns when the one it
        # finds builds for another triplet.
        execute_process(
            COMMAND "${CMAKE_COMMAND}" -E env "CC=${CMAKE_C_COMPILER}"
                "${RI3ZED_DPKG_ARCHITECTURE}" -t "${CMAKE_LIBRARY_ARCHITECTURE}" -q DEB_HOST_ARCH
            OUTPUT_VARIABLE deb_architecture OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE deb_architecture_status ERROR_QUIET)
        if(NOT deb_architecture_status EQUAL 0)
            set(deb_architecture "")
        endif()
    endif()
    if(NOT deb_architecture STREQUAL "")
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${deb_architecture}")
        # dpkg-shlibdeps, which CPack runs with cpack's environment, reads the
        # binaries with the target's objdump (<triplet>-objdump) and looks in
        # the target's multiarch folders when DEB_HOST_ARCH names it, as in a
        # Debian cross build; this file, which cpack reads first, sets it.
        file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/package/CPackProjectConfig.cmake"
            CONTENT "set(ENV{DEB_HOST_ARCH} [==[@deb_architecture@]==])\n" @ONLY)
        set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/package/CPackProjectConfig.cmake")
    elseif(CMAKE_CROSSCOMPILING)
        message(STATUS "The Debian packages' architecture is unknown for this cross build: "
            "CPack would name the build machine's (dpkg-architecture or CMAKE_LIBRARY_ARCHITECTURE is missing)")
    endif()

    # The Depends on the target's libc6, libgcc-s1 and libstdc++6 come from
    # their symbols files, which a cross build finds where the target's
    # packages are installed (multiarch). Where they are not, it can be given
    # them unpacked (dpkg-deb -R: the files and the DEBIAN folder, symbols
    # file included): dpkg-shlibdeps then finds each library in its package's
    # folder and takes its dependency from the symbols file beside it.
    set(RI3ZED_DEB_TARGET_PACKAGES "" CACHE STRING
        "Folders of the target's runtime packages (libc6, libgcc-s1, libstdc++6) unpacked with dpkg-deb -R, for the Debian packages' Depends in a cross build")
    foreach(package IN LISTS RI3ZED_DEB_TARGET_PACKAGES)
        if(NOT EXISTS "${package}/DEBIAN/symbols")
            message(FATAL_ERROR "RI3ZED_DEB_TARGET_PACKAGES: ${package} is no package unpacked "
                "with dpkg-deb -R that has a symbols file (${package}/DEBIAN/symbols)")
        endif()
        foreach(folder IN ITEMS "lib/${CMAKE_LIBRARY_ARCHITECTURE}" "usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
            if(IS_DIRECTORY "${package}/${folder}")
                list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${package}/${folder}")
            endif()
        endforeach()
    endforeach()

    include(CPack)
endif()
