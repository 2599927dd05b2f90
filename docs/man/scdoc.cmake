# Makes a manual page from its scdoc source, which scdoc reads on standard
# input and writes to standard output; a failed run leaves no page behind.
#   cmake -DSCDOC=scdoc -DINPUT=page.1.scd -DOUTPUT=page.1 -P scdoc.cmake
execute_process(COMMAND "${SCDOC}"
    INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}.new" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}.new")
    message(FATAL_ERROR "scdoc could not make ${OUTPUT} from ${INPUT}: ${result}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
