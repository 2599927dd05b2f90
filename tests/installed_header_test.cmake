# Installs the built library into a fresh prefix, then compiles a C host
# against the installed header as strict C99 and runs it against the
# installed library.
#   cmake -DBUILD_DIR=... -DSOURCE=... -DC_COMPILER=... -DWORK_DIR=... -P this
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "install failed")
endif()
file(GLOB_RECURSE libraries "${WORK_DIR}/prefix/*/libRi3zed.so")
list(GET libraries 0 library)
get_filename_component(library_dir "${library}" DIRECTORY)
separate_arguments(EXTRA_FLAGS UNIX_COMMAND "${EXTRA_FLAGS}")
execute_process(COMMAND "${C_COMPILER}" -std=c99 -pedantic -Werror -Wall -Wextra
                        -I "${WORK_DIR}/prefix/include" "${SOURCE}" -o "${WORK_DIR}/c_consumer"
                        -L "${library_dir}" -lRi3zed "-Wl,-rpath,${library_dir}" ${EXTRA_FLAGS}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the installed header does not compile as strict C99")
endif()
execute_process(COMMAND "${WORK_DIR}/c_consumer" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the C host failed with ${result}")
endif()
