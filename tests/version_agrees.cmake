# Checks that everything that tells Ri3zed's version tells the one in the
# file VERSION: what the build made from it (the command's --version, the
# library file's name, the installed pkg-config and CMake package files, the
# Debian changelog), the Python package run from the checkout, and the files
# that must spell the version out themselves because their tools cannot read
# VERSION (node/package.json and its lock file, when there is a Node
# package; the release's section in CHANGELOG.md; the file names and package
# versions in README.md).
#   cmake -DSOURCE_DIR=... -DLIBRARY=... [-DCOMMAND_FILE=...] [-DPREFIX=... -DLIBDIR=...]
#         [-DPKG_CONFIG=...] [-DDEBIAN_CHANGELOG=...] [-DPYTHON=...] [-DEMULATOR=...]
#         -P version_agrees.cmake
# EMULATOR, for a cross build: the command that runs the command (qemu-user).
# Every disagreement is reported, then the script fails.

file(STRINGS "${SOURCE_DIR}/VERSION" version LIMIT_COUNT 1)
if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "${SOURCE_DIR}/VERSION does not hold MAJOR.MINOR.PATCH: '${version}'")
endif()
string(REPLACE "." "\\." version_pattern "${version}")
set(disagreements "")
function(disagree what)
    set(disagreements "${disagreements}\n  ${what}" PARENT_SCOPE)
endfunction()

# What the build made.
get_filename_component(library_name "${LIBRARY}" NAME)
if(NOT library_name MATCHES "\\.${version_pattern}$")
    disagree("the library file is ${library_name}, not libRi3zed.so.${version}")
endif()
if(COMMAND_FILE)
    # A cross build's command runs under its emulator.
    separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
    execute_process(COMMAND ${emulator} "${COMMAND_FILE}" --version
        OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0 OR NOT said STREQUAL "ri3zed ${version}")
        disagree("ri3zed --version says '${said}' (exit ${status}), not 'ri3zed ${version}'")
    endif()
endif()
if(PREFIX)
    set(pc_file "${PREFIX}/${LIBDIR}/pkgconfig/ri3zed.pc")
    file(STRINGS "${pc_file}" pc_version REGEX "^Version:")
    if(NOT pc_version STREQUAL "Version: ${version}")
        disagree("${pc_file} says '${pc_version}', not 'Version: ${version}'")
    endif()
    if(PKG_CONFIG)
        execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig"
                "${PKG_CONFIG}" --modversion ri3zed
            OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT status EQUAL 0 OR NOT said STREQUAL version)
            disagree("pkg-config --modversion ri3zed says '${said}' (exit ${status})")
        endif()
    endif()
    set(PACKAGE_FIND_VERSION "${version}")
    include("${PREFIX}/${LIBDIR}/cmake/Ri3zed/Ri3zedConfigVersion.cmake")
    if(NOT PACKAGE_VERSION STREQUAL version)
        disagree("the installed Ri3zedConfigVersion.cmake says ${PACKAGE_VERSION}")
    endif()
endif()
if(DEBIAN_CHANGELOG AND EXISTS "${DEBIAN_CHANGELOG}")  # made where the packages can be
    file(STRINGS "${DEBIAN_CHANGELOG}" entry LIMIT_COUNT 1)
    if(NOT entry MATCHES "^ri3zed \\(${version_pattern}-[0-9]+\\) ")
        disagree("the Debian changelog's entry is '${entry}', not one for ${version}")
    endif()
endif()
if(PYTHON)
    # Unbuilt, from the checkout: the package reads VERSION itself. (The
    # installed package's version is checked by scripts/test-python.)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PYTHONPATH=${SOURCE_DIR}/python/src" PYTHONDONTWRITEBYTECODE=1
            "${PYTHON}" -c "import ri3zed; print(ri3zed.__version__)"
        OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0 OR NOT said STREQUAL version)
        disagree("ri3zed.__version__ from python/src is '${said}' (exit ${status})")
    endif()
endif()

# The files that state the version themselves.
# package.json's version, and its lock file's: at the top and in the entry
# for the package itself ("packages": {"": ...}).
foreach(file IN ITEMS package.json package-lock.json)
    set(path "${SOURCE_DIR}/node/${file}")
    if(NOT EXISTS "${path}")
        continue()
    endif()
    file(READ "${path}" json)
    string(JSON said ERROR_VARIABLE error GET "${json}" version)
    if(error)
        disagree("node/${file} has no version: ${error}")
    elseif(NOT said STREQUAL version)
        disagree("node/${file} says version '${said}'")
    endif()
    if(file STREQUAL "package-lock.json")
        string(JSON said ERROR_VARIABLE error GET "${json}" packages "" version)
        if(error)
            disagree("node/${file} has no version for the package itself: ${error}")
        elseif(NOT said STREQUAL version)
            disagree("node/${file} says version '${said}' for the package itself")
        endif()
    endif()
endforeach()

file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" release_heading REGEX "^## \\[${version_pattern}\\]")
if(NOT release_heading MATCHES "^## \\[${version_pattern}\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
    disagree("CHANGELOG.md has no dated section '## [${version}] - YYYY-MM-DD'")
endif()

# README.md names the library file and the Debian package versions.
file(READ "${SOURCE_DIR}/README.md" readme)
string(REGEX MATCHALL "libRi3zed\\.so\\.[0-9]+\\.[0-9]+\\.[0-9]+|libri3zed1 \\(= [0-9.]+-|libri3zed1_[0-9.]+-"
    mentions "${readme}")
foreach(mention IN LISTS mentions)
    string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+-?$" mentioned "${mention}")
    string(REGEX REPLACE "-$" "" mentioned "${mentioned}")
    if(NOT mentioned STREQUAL version)
        disagree("README.md mentions ${mention}, which is not version ${version}")
    endif()
endforeach()

# No second source: the Python package takes the version from VERSION.
file(STRINGS "${SOURCE_DIR}/python/pyproject.toml" literal REGEX "^version *=")
if(literal)
    disagree("python/pyproject.toml states '${literal}'; its version is dynamic, read from VERSION")
endif()

if(disagreements)
    message(FATAL_ERROR "Not every place tells version ${version} (from VERSION):${disagreements}")
endif()
message(STATUS "Every place tells version ${version}")
