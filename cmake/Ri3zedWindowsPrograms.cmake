# The project's own Windows programs (the host tests, the command's tests,
# the DLL benchmark) are built alike, and each runs the copy of the DLL or
# command beside it, never one found on the PATH.

# The Windows API as of Windows 7, lean, wide; wmain for wide-character
# arguments; a static runtime, so that the program, like the DLL, runs with
# nothing but Windows' own DLLs.
function(ri3zed_windows_program program)
    target_compile_definitions(${program} PRIVATE
        _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
    target_link_options(${program} PRIVATE -municode -static)
    ri3zed_set_warnings(${program})
endfunction()

# ri3zed_copy_beside(TARGET FILE_NAME PROGRAM...): a copy of TARGET's file,
# named FILE_NAME (Ri3zed.dll, ri3zed.exe), in this folder's build folder,
# made again whenever TARGET is rebuilt, even when no PROGRAM is; each
# PROGRAM waits for it.
function(ri3zed_copy_beside target file_name)
    set(copy "${CMAKE_CURRENT_BINARY_DIR}/${file_name}")
    add_custom_command(OUTPUT "${copy}"
        COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:${target}>" "${CMAKE_CURRENT_BINARY_DIR}"
        DEPENDS ${target} "$<TARGET_FILE:${target}>"
        VERBATIM)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    set(copy_target "copy_${target}_beside_${folder}")
    add_custom_target(${copy_target} ALL DEPENDS "${copy}")
    foreach(program IN LISTS ARGN)
        add_dependencies(${program} ${copy_target})
    endforeach()
endfunction()
