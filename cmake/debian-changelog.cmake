# Writes the Debian changelog of the packages from CHANGELOG.md, gzipped as
# Debian wants it (-9, no name or time stamp inside, so builds are the same).
#
#   cmake -DCHANGELOG=CHANGELOG.md -DOUTPUT=changelog.gz -DSOURCE=name
#         -DREVISION=1 -DMAINTAINER="Name <mail>" -DGZIP=/bin/gzip -P debian-changelog.cmake
file(STRINGS ${CHANGELOG} lines ENCODING UTF-8)
set(text "")
set(in_release FALSE)
set(trailer "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9][^ ]*) \\(([0-9-]+)\\)$")
    set(version ${CMAKE_MATCH_1})
    # RFC 5322 date at noon UTC: the release day in every time zone.
    execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 12:00"
      OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND text "${trailer}${SOURCE} (${version}-${REVISION}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${date}\n\n")
    set(in_release TRUE)
  elseif(in_release AND line MATCHES "^- (.*)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(in_release AND line MATCHES "^  +(.*)$")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(text STREQUAL "")
  message(FATAL_ERROR "${CHANGELOG} holds no release heading like '## 1.2.3 (2026-01-31)'")
endif()
string(APPEND text "${trailer}")
string(REGEX REPLACE "\n\n$" "\n" text "${text}")
get_filename_component(plain ${OUTPUT} NAME_WLE)
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(WRITE ${dir}/${plain} "${text}")
execute_process(COMMAND ${GZIP} -9nf ${dir}/${plain} COMMAND_ERROR_IS_FATAL ANY)
