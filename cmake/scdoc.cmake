# Runs scdoc on INPUT, writing OUTPUT (scdoc reads standard input and
# writes standard output; it dates the page from SOURCE_DATE_EPOCH when set).
# Usage: cmake -DSCDOC=... -DINPUT=... -DOUTPUT=... -P scdoc.cmake
execute_process(COMMAND ${SCDOC} INPUT_FILE ${INPUT} OUTPUT_FILE ${OUTPUT}.tmp
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "scdoc failed on ${INPUT}: ${status}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
