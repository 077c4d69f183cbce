# Writes the Debian changelog of the packages from CHANGELOG.md, gzipped as
# Debian wants it (-9, no name or time stamp inside, so builds are the same).
# Its entries are the releases, newest first; a snapshot's (VERSION given)
# starts with an entry of its own, holding what the Unreleased section says
# (or that it is a snapshot of COMMIT), dated at SECONDS since the epoch.
#
#   cmake -DCHANGELOG=CHANGELOG.md -DOUTPUT=changelog.gz -DSOURCE=name
#         -DREVISION=1 -DMAINTAINER="Name <mail>" -DGZIP=/bin/gzip
#         [-DVERSION=0.10.0+git20270104061845.0d0e842a1b2c -DCOMMIT=0d0e842a1b2c
#          -DSECONDS=1799044725] -P debian-changelog.cmake
cmake_minimum_required(VERSION 3.20)
file(STRINGS ${CHANGELOG} lines ENCODING UTF-8)
set(releases "")
set(unreleased "")
# The section the line belongs to: release, unreleased, or none (any other
# heading, whose lines belong to no entry).
set(section none)
set(trailer "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9][^ ]*) \\(([0-9-]+)\\)$")
    set(version ${CMAKE_MATCH_1})
    # RFC 5322 date at noon UTC: the release day in every time zone.
    execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 12:00"
      OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND releases "${trailer}${SOURCE} (${version}-${REVISION}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${date}\n\n")
    set(section release)
    continue()
  elseif(line MATCHES "^## Unreleased$")
    set(section unreleased)
    continue()
  elseif(line MATCHES "^#")
    set(section none)
    continue()
  endif()
  if(line MATCHES "^- (.*)$")
    set(item "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  +(.*)$")
    set(item "    ${CMAKE_MATCH_1}\n")
  else()
    continue()
  endif()
  if(section STREQUAL "release")
    string(APPEND releases "${item}")
  elseif(section STREQUAL "unreleased")
    string(APPEND unreleased "${item}")
  endif()
endforeach()
if(releases STREQUAL "")
  message(FATAL_ERROR "${CHANGELOG} holds no release heading like '## 1.2.3 (2026-01-31)'")
endif()
string(APPEND releases "${trailer}")
set(text "")
if(DEFINED VERSION)
  if(unreleased STREQUAL "")
    set(unreleased "  * A snapshot of commit ${COMMIT}.\n")
  endif()
  execute_process(COMMAND date -u -R -d @${SECONDS}
    OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(text "${SOURCE} (${VERSION}-${REVISION}) unstable; urgency=medium\n\n${unreleased}\n -- ${MAINTAINER}  ${date}\n\n")
endif()
string(APPEND text "${releases}")
string(REGEX REPLACE "\n\n$" "\n" text "${text}")
get_filename_component(plain ${OUTPUT} NAME_WLE)
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(WRITE ${dir}/${plain} "${text}")
execute_process(COMMAND ${GZIP} -9nf ${dir}/${plain} COMMAND_ERROR_IS_FATAL ANY)
