# Makes a manual page from its scdoc source, which scdoc reads on standard
# input and writes to standard output; a failed run leaves no page behind.
# The page's date is the time in seconds since 1970 in DATE_FILE, when it
# holds one (scdoc reads it from SOURCE_DATE_EPOCH); else the day it is made.
#   cmake -DSCDOC=scdoc -DINPUT=page.1.scd -DOUTPUT=page.1 [-DDATE_FILE=FILE] -P scdoc.cmake
if(DATE_FILE)
    file(STRINGS "${DATE_FILE}" date_epoch LIMIT_COUNT 1)
    if(date_epoch MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} "${date_epoch}")
    endif()
endif()
execute_process(COMMAND "${SCDOC}"
    INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}.new" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}.new")
    message(FATAL_ERROR "scdoc could not make ${OUTPUT} from ${INPUT}: ${result}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
