# Builds the library and the ri3zed command as a packager's build does, with
# RI3ZED_DEFAULT_KEY_FILE naming KEY_FILE, for the command's tests of that
# default (tests/cli/key_file_command_test.cpp); first checks that a relative
# RI3ZED_DEFAULT_KEY_FILE stops the configuration and says why.
#
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DKEY_FILE=... -DGENERATOR=...
#         [-DC_COMPILER=... -DCXX_COMPILER=... -DTOOLCHAIN_FILE=...]
#         -P configured_key_file_build.cmake

foreach(required IN ITEMS SOURCE_DIR BUILD_DIR KEY_FILE GENERATOR)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "${required} is not set")
    endif()
endforeach()

# The same compilers (and, for a cross build, toolchain) as the build running
# the test; no test programs, examples or benchmarks.
set(arguments -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=Release -DRI3ZED_WERROR=ON
    -DRI3ZED_BUILD_TESTS=OFF -DRI3ZED_BUILD_EXAMPLES=OFF -DRI3ZED_BUILD_BENCHMARKS=OFF)
if(C_COMPILER)
    list(APPEND arguments "-DCMAKE_C_COMPILER=${C_COMPILER}")
endif()
if(CXX_COMPILER)
    list(APPEND arguments "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
endif()
if(TOOLCHAIN_FILE)
    list(APPEND arguments "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()

function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed:\n${output}")
    endif()
endfunction()

set(refused_dir "${BUILD_DIR}-relative")
file(REMOVE_RECURSE "${refused_dir}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${refused_dir}" ${arguments}
        -DRI3ZED_DEFAULT_KEY_FILE=keys/Ri3zed.keys
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${refused_dir}")
if(result EQUAL 0)
    message(FATAL_ERROR "configuring with RI3ZED_DEFAULT_KEY_FILE=keys/Ri3zed.keys succeeded")
endif()
if(NOT errors MATCHES "RI3ZED_DEFAULT_KEY_FILE must be an absolute path")
    message(FATAL_ERROR "configuring with a relative RI3ZED_DEFAULT_KEY_FILE failed, "
        "but without saying why:\n${errors}")
endif()

run("configuring with RI3ZED_DEFAULT_KEY_FILE=${KEY_FILE}"
    "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}" ${arguments}
        "-DRI3ZED_DEFAULT_KEY_FILE=${KEY_FILE}")
run("building the library and the command in ${BUILD_DIR}"
    "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target Ri3zed ri3zed --parallel 4)
