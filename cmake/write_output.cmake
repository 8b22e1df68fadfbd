# cmake -DCOMMAND="program;args" -DOUTPUT=file -P write_output.cmake
# Runs a program and writes what it prints to a file; fails when it fails.
execute_process(COMMAND ${COMMAND} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT}.tmp)
    message(FATAL_ERROR "${COMMAND} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
