# Compiles a C host against the installed header as strict C99, links it to
# the installed library and runs it.
#   cmake -DPREFIX=... -DLIBRARY_DIR=... -DSOURCE=... -DC_COMPILER=...
#         -DEXTRA_FLAGS=... -DWORK_DIR=... [-DEMULATOR=...] -P installed_header_test.cmake
# EMULATOR, for a cross build: the command that runs the host (qemu-user).
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
separate_arguments(EXTRA_FLAGS UNIX_COMMAND "${EXTRA_FLAGS}")
execute_process(COMMAND "${C_COMPILER}" -std=c99 -pedantic -Werror -Wall -Wextra
                        -I "${PREFIX}/include" "${SOURCE}" -o "${WORK_DIR}/c_consumer"
                        -L "${LIBRARY_DIR}" -lRi3zed "-Wl,-rpath,${LIBRARY_DIR}" ${EXTRA_FLAGS}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the installed header does not compile as strict C99")
endif()
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} "${WORK_DIR}/c_consumer" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the C host failed with ${result}")
endif()
