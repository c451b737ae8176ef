# Writes OUTPUT, a header naming the source revision: the first eight hex
# digits of the commit checked out in SOURCE_DIR, or "00000000" when
# SOURCE_DIR is not the top of a git checkout (a source archive, possibly
# unpacked inside some unrelated repository) or git is missing.
# Usage: cmake -DSOURCE_DIR=... -DGIT_EXECUTABLE=... -DOUTPUT=... -P revision.cmake

set(revision "00000000")
if(GIT_EXECUTABLE)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --show-toplevel HEAD
    OUTPUT_VARIABLE git_output
    RESULT_VARIABLE git_status
    ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(git_status EQUAL 0)
    string(REPLACE "\n" ";" git_lines "${git_output}")
    list(LENGTH git_lines git_line_count)
    if(git_line_count EQUAL 2)
      list(GET git_lines 0 toplevel)
      list(GET git_lines 1 commit)
      file(REAL_PATH "${toplevel}" toplevel)
      file(REAL_PATH "${SOURCE_DIR}" source_dir)
      if(toplevel STREQUAL source_dir AND commit MATCHES "^[0-9a-f]+$")
        string(SUBSTRING "${commit}" 0 8 revision)
      endif()
    endif()
  endif()
endif()

set(content "// Generated at build time by app/revision.cmake; do not edit.
#pragma once

// First eight hex digits of the commit this build was made from. The
// macro serves the Windows resource script, which cannot read C++.
#define PFXPACK_SOURCE_REVISION \"${revision}\"
#ifndef RC_INVOKED
inline constexpr char kSourceRevision[] = \"${revision}\";
#endif
")
# Rewrite only on change, so an unchanged commit rebuilds nothing.
set(previous "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
