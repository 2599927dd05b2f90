# Checks the manual pages as lintian does: man formats each without a single
# warning from groff or man, and lexgrog finds every name its NAME section
# gives, which the whatis database and apropos take from it. Links are
# formatted through, so that one leading nowhere fails.
#   cmake -DMAN=man -DLEXGROG=lexgrog -DMAN_DIR=... "-DPAGES=ri3zed.1;Ri3zed.3"
#         "-DLINKS=DesEnc.3;..." -P man_pages_test.cmake
set(failures)
foreach(page IN LISTS PAGES LINKS)
    set(file "${MAN_DIR}/${page}")
    if(NOT EXISTS "${file}")
        list(APPEND failures "${page}: not there")
        continue()
    endif()
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C.UTF-8 MANWIDTH=80 MANROFFSEQ=
            "${MAN}" --warnings -E UTF-8 -l -Tutf8 -Z "${file}"
        RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE warnings)
    if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
        list(APPEND failures "${page}: man --warnings (exit ${result}):\n${warnings}")
    endif()
endforeach()

# The names each page must give in its NAME section.
set(names_ri3zed.1 ri3zed)
set(names_Ri3zed.3 Ri3zed ${LINKS})
list(TRANSFORM names_Ri3zed.3 REPLACE "\\.3$" "")
if(LEXGROG)
    foreach(page IN LISTS PAGES)
        execute_process(COMMAND "${LEXGROG}" "${MAN_DIR}/${page}"
            RESULT_VARIABLE result OUTPUT_VARIABLE entries ERROR_VARIABLE errors)
        if(NOT result EQUAL 0)
            list(APPEND failures "${page}: lexgrog finds no NAME section: ${errors}")
            continue()
        endif()
        foreach(name IN LISTS names_${page})
            if(NOT entries MATCHES ": \"${name} - [^\"]+\"")
                list(APPEND failures "${page}: lexgrog finds no whatis entry for ${name}:\n${entries}")
            endif()
        endforeach()
    endforeach()
endif()

if(failures)
    list(JOIN failures "\n" report)
    message(FATAL_ERROR "${report}")
endif()
