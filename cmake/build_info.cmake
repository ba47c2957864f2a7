# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the header that names the build: the version and the commit the sources are at.
# Run at every build (cmake -P), so the commit follows the checkout; the header is rewritten
# only when its text changes, so nothing is rebuilt for nothing.
#   -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=...
# The commit comes from git; where there is no repository (an unpacked source archive) it is
# MIROTEL_COMMIT from the environment, or "unknown".
set(commit "")
find_program(GIT git)
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(commit "")
  else()
    # Tracked files changed since that commit: the build is not the commit itself.
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT changes STREQUAL "")
      string(APPEND commit "-modified")
    endif()
  endif()
endif()
if(commit STREQUAL "" AND DEFINED ENV{MIROTEL_COMMIT})
  set(commit "$ENV{MIROTEL_COMMIT}")
endif()
if(NOT commit MATCHES "^[0-9A-Za-z._+-]+$")
  set(commit "unknown")
endif()
set(text "// Written by cmake/build_info.cmake at build time.
#pragma once
#define MIROTEL_PACKAGE_VERSION \"${VERSION}\"
#define MIROTEL_COMMIT \"${commit}\"
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
