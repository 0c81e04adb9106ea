# Run at every build (cmake -P): writes the build information header from the source checkout, touching
# it only when its text changed, so that a build without a new commit recompiles nothing.
#   -DSOURCE_DIR=<checkout> -DOUTPUT=<header> -DVERSION=<release number>
# A source tree that is not a git checkout of its own (a tarball, or one unpacked inside some other
# repository) builds with the revision "unknown", the branch "unknown" and the dirty flag off.

set(source_revision "")
set(branch "unknown")
set(dirty "false")

find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE top_level RESULT_VARIABLE top_level_result
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(REAL_PATH "${SOURCE_DIR}" source_real)
    if(top_level_result EQUAL 0 AND NOT top_level STREQUAL "")
        file(REAL_PATH "${top_level}" top_level_real)
    else()
        set(top_level_real "")
    endif()

    if(top_level_real STREQUAL source_real)
        execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse HEAD
                        OUTPUT_VARIABLE head RESULT_VARIABLE head_result
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        string(TOLOWER "${head}" head)
        if(head_result EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
            string(LENGTH "${head}" head_length)
            if(head_length GREATER_EQUAL 12)
                string(SUBSTRING "${head}" 0 12 source_revision)
            endif()
        endif()

        if(NOT source_revision STREQUAL "")
            execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --abbrev-ref HEAD
                            OUTPUT_VARIABLE branch_name RESULT_VARIABLE branch_result
                            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
            # A detached checkout names no branch; keep printable characters only, the text lands in C++.
            if(branch_result EQUAL 0 AND branch_name MATCHES "^[A-Za-z0-9._/+-]+$" AND NOT branch_name STREQUAL "HEAD")
                set(branch "${branch_name}")
            else()
                set(branch "detached")
            endif()

            # Read-only: a build must not take the index lock from a git command the user runs meanwhile.
            execute_process(COMMAND "${GIT_EXECUTABLE}" --no-optional-locks -C "${SOURCE_DIR}" status --porcelain
                                    --untracked-files=no
                            OUTPUT_VARIABLE changes RESULT_VARIABLE status_result ERROR_QUIET)
            if(status_result EQUAL 0 AND NOT changes STREQUAL "")
                set(dirty "true")
            endif()
        endif()
    endif()
endif()

if(source_revision STREQUAL "")
    set(source_revision "unknown")
    set(build_revision "unknown")
else()
    string(SUBSTRING "${source_revision}" 0 8 build_revision)
endif()

set(text "// Written by cmake/WriteBuildInformation.cmake at build time; do not edit.
#pragma once

#define QUILLMERE_BUILD_RELEASE \"${VERSION}\"
#define QUILLMERE_BUILD_REVISION \"${build_revision}\"
#define QUILLMERE_BUILD_SOURCE_REVISION \"${source_revision}\"
#define QUILLMERE_BUILD_BRANCH \"${branch}\"
#define QUILLMERE_BUILD_DIRTY ${dirty}
")

set(previous "")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
endif()
