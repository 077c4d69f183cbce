# Run by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE): the
# packages' version follows the source they are made from, so a package
# rebuilt after `git pull` (or after a change) installs over the one before.
# A tree at the release's tag (v0.10.0) gives the release, 0.10.0; any other
# commit 0.10.0+git<UTC commit time>.<commit>, and a tree with changes not
# committed the time of the packaging instead; a tree without git the release.
find_program(BME68X_GIT git)
set(version ${CPACK_PACKAGE_VERSION})
if(BME68X_GIT AND EXISTS "${CPACK_BME68X_SOURCE_DIR}")
  execute_process(COMMAND ${BME68X_GIT} -C ${CPACK_BME68X_SOURCE_DIR} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE no_git ERROR_QUIET)
  execute_process(COMMAND ${BME68X_GIT} -C ${CPACK_BME68X_SOURCE_DIR} rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # Only a repository of this tree's own (not one a copy of it sits in).
  file(REAL_PATH "${CPACK_BME68X_SOURCE_DIR}" source)
  if(NOT no_git AND top)
    file(REAL_PATH "${top}" top)
  endif()
  if(NOT no_git AND top STREQUAL source)
    execute_process(COMMAND ${BME68X_GIT} -C ${CPACK_BME68X_SOURCE_DIR} describe --tags --exact-match
      --match v${CPACK_PACKAGE_VERSION} HEAD RESULT_VARIABLE not_tagged OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${BME68X_GIT} -C ${CPACK_BME68X_SOURCE_DIR} status --porcelain
      --untracked-files=no OUTPUT_VARIABLE changes ERROR_QUIET)
    if(NOT changes STREQUAL "")
      string(TIMESTAMP seconds "%s" UTC)
    elseif(not_tagged)
      execute_process(COMMAND ${BME68X_GIT} -C ${CPACK_BME68X_SOURCE_DIR} log -1 --format=%ct HEAD
        OUTPUT_VARIABLE seconds OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    if(DEFINED seconds)
      set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
      set(ENV{SOURCE_DATE_EPOCH} ${seconds})
      string(TIMESTAMP stamp "%Y%m%d%H%M%S" UTC)
      if(saved_epoch STREQUAL "")
        unset(ENV{SOURCE_DATE_EPOCH})
      else()
        set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
      endif()
      set(version ${CPACK_PACKAGE_VERSION}+git${stamp}.${commit})
      # The snapshot's changelog entry (package-changelog.cmake) is dated
      # at the same time as its version.
      set(CPACK_BME68X_SNAPSHOT_SECONDS ${seconds})
      set(CPACK_BME68X_SNAPSHOT_COMMIT ${commit})
    endif()
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_VERSION ${version})
# Run by itself (cmake -DCPACK_PACKAGE_VERSION=... -DCPACK_BME68X_SOURCE_DIR=...
# -P package-version.cmake) it prints the version.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${version})
endif()
