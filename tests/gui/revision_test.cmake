# Checks app/revision.cmake: the header names the first eight hex digits of
# the checked-out commit, and eight zeros outside the top of a checkout.
# Usage: cmake -DSCRIPT=app/revision.cmake -DSOURCE_DIR=<project> -DGIT_EXECUTABLE=<git>
#              -DWORK_DIR=<scratch folder> -P revision_test.cmake

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/not-a-checkout")

function(revision_of source git out_var)
  set(header "${WORK_DIR}/revision.h")
  file(REMOVE "${header}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source} -DGIT_EXECUTABLE=${git}
            -DOUTPUT=${header} -P ${SCRIPT}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "revision.cmake failed for ${source}")
  endif()
  file(READ "${header}" content)
  if(NOT content MATCHES "kSourceRevision\\[\\] = \"([0-9a-f]*)\";")
    message(FATAL_ERROR "no revision in:\n${content}")
  endif()
  set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

function(expect what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}: got \"${actual}\", expected \"${expected}\"")
  endif()
  message(STATUS "${what}: ${actual}")
endfunction()

revision_of("${WORK_DIR}/not-a-checkout" "${GIT_EXECUTABLE}" outside)
expect("outside a checkout" "${outside}" "00000000")

revision_of("${SOURCE_DIR}" "" no_git)
expect("without git" "${no_git}" "00000000")

# A folder inside the checkout is not its top: a source archive unpacked
# into some other repository must not take that repository's commit.
revision_of("${SOURCE_DIR}/app" "${GIT_EXECUTABLE}" nested)
expect("below the top of a checkout" "${nested}" "00000000")

execute_process(
  COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --show-toplevel HEAD
  OUTPUT_VARIABLE git_output RESULT_VARIABLE git_status ERROR_QUIET
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(git_status EQUAL 0)
  string(REGEX MATCH "[0-9a-f]+$" head "${git_output}")
  string(SUBSTRING "${head}" 0 8 expected)
else()
  set(expected "00000000")
endif()
revision_of("${SOURCE_DIR}" "${GIT_EXECUTABLE}" here)
expect("this source tree" "${here}" "${expected}")
