# Run at every build (cmake -P): writes the build's version, git revision and date into OUT, touching
# the file only when a value changed, so an unchanged tree rebuilds nothing.
#   cmake -DSOURCE_DIR=... -DOUT=... -DVERSION=... -P WriteBuildInfo.cmake
set(revision "unknown")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE head_rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(head_rc EQUAL 0 AND head)
    set(revision ${head})
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE dirty ERROR_QUIET)
    if(dirty)
      set(revision "${revision}-dirty")
    endif()
  endif()
endif()
# SOURCE_DATE_EPOCH (reproducible builds) wins over today's date.
string(TIMESTAMP date "%Y-%m-%d" UTC)
set(text "// Written by cmake/WriteBuildInfo.cmake at build time.
#include \"port/build_info.h\"

namespace port {
const char* ProjectVersion() { return \"${VERSION}\"; }
const char* GitRevision() { return \"${revision}\"; }
const char* BuildDate() { return \"${date}\"; }
}  // namespace port
")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
