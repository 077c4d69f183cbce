# CPack's pre-build step: a snapshot's packages carry a Debian changelog
# whose newest entry is their own version (package-version.cmake), dated at
# the time that version names; a release's keep the one the build made.
if(NOT DEFINED CPACK_BME68X_SNAPSHOT_SECONDS)
  return()
endif()
set(changelog ${CPACK_TOPLEVEL_DIRECTORY}/snapshot-changelog/changelog.Debian.gz)
file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/snapshot-changelog)
execute_process(COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${CPACK_BME68X_SOURCE_DIR}/CHANGELOG.md
  -DOUTPUT=${changelog} -DSOURCE=${CPACK_PACKAGE_NAME} -DREVISION=${CPACK_DEBIAN_PACKAGE_RELEASE}
  "-DMAINTAINER=${CPACK_PACKAGE_CONTACT}" -DGZIP=${CPACK_BME68X_GZIP}
  -DVERSION=${CPACK_DEBIAN_PACKAGE_VERSION} -DCOMMIT=${CPACK_BME68X_SNAPSHOT_COMMIT}
  -DSECONDS=${CPACK_BME68X_SNAPSHOT_SECONDS} -P ${CMAKE_CURRENT_LIST_DIR}/debian-changelog.cmake
  COMMAND_ERROR_IS_FATAL ANY)
file(GLOB staged ${CPACK_TEMPORARY_DIRECTORY}/*/usr/share/doc/*/changelog.Debian.gz)
foreach(file IN LISTS staged)
  file(COPY_FILE ${changelog} ${file})
endforeach()
