# Run at every build (cmake -P): writes OUT, a source that defines
# robothost::kBuildCommit, rewriting it only when the commit changed so that
# an unchanged tree relinks nothing.
#   cmake -DSOURCE=DIR -DOUT=FILE -P build_commit.cmake
execute_process(COMMAND git -C "${SOURCE}" rev-parse --short=12 HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR commit STREQUAL "")
  set(commit "unknown")
else()
  execute_process(COMMAND git -C "${SOURCE}" status --porcelain --untracked-files=no
                  OUTPUT_VARIABLE changed ERROR_QUIET)
  if(NOT changed STREQUAL "")
    string(APPEND commit "-dirty")
  endif()
endif()
set(text "// Written by cmake/build_commit.cmake.\n#include \"host/robothost/build_commit.h\"\n\nnamespace robothost {\n\nconst char kBuildCommit[] = \"${commit}\";\n\n}  // namespace robothost\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
