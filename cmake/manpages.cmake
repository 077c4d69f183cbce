# The manual pages: the programs' pages made by help2man from their own
# --help and the sections in app/<program>.h2m, and the plotter's and the
# settings file's pages as written in packaging/; all installed gzipped. For a cross build the
# programs answer through the emulator. A simulated board's build makes them
# from the kernel board's programs, the packaged ones.
#
# help2man is a build dependency of the package: without it a board build
# still builds and runs, but its install (and so its package) stops with one
# line naming the command; make package installs it first or names it.
find_program(BME68X_HELP2MAN help2man)
find_program(BME68X_GZIP gzip REQUIRED)
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(install_pages OFF)
if(BME68X_INSTALL AND NOT BME68X_BOARD STREQUAL "sim")
  set(install_pages ON)
endif()

# The pages written by hand: the plotter's and the settings file's.
set(man_pages "")
foreach(page bme68x-plot.1 bme68x-sample.conf.5)
  add_custom_command(OUTPUT ${man_dir}/${page} ${man_dir}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/${page} ${man_dir}/
    COMMAND ${BME68X_GZIP} -9nkf ${man_dir}/${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${page}
    COMMENT "Manual page ${page}" VERBATIM)
  list(APPEND man_pages ${man_dir}/${page}.gz)
endforeach()

if(NOT BME68X_HELP2MAN)
  message(STATUS "help2man not found (Debian's help2man): no manual pages of the programs; "
                 "their install and package need it")
  add_custom_target(manpages ALL DEPENDS ${man_pages})
  if(install_pages)
    install(CODE "message(FATAL_ERROR \"help2man not found: the manual pages need it; install it with: sudo apt-get install help2man\")"
      COMPONENT sample)
  endif()
  return()
endif()

set(program_pages "")
foreach(program bme68x-sample bme68x-selftest)
  if(BME68X_BOARD STREQUAL "sim")
    set(target linux-${program})
  else()
    set(target ${program})
  endif()
  # help2man runs its argument by name: a script that starts the program.
  set(runner ${man_dir}/run/${program})
  string(REPLACE ";" " " emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  file(GENERATE OUTPUT ${runner} CONTENT "#!/bin/sh\nexec ${emulator} $<TARGET_FILE:${target}> \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(include ${PROJECT_SOURCE_DIR}/app/${program}.h2m)
  # The version and source given, not read from --version: its board in
  # parentheses would run into the date in the page's footer.
  add_custom_command(OUTPUT ${man_dir}/${program}.1 ${man_dir}/${program}.1.gz
    COMMAND ${BME68X_HELP2MAN} --no-info --section=1 --include=${include}
            --version-string=${PROJECT_VERSION} "--source=bme68x-sample ${PROJECT_VERSION}"
            --output=${man_dir}/${program}.1 ${runner}
    COMMAND ${BME68X_GZIP} -9nkf ${man_dir}/${program}.1
    DEPENDS ${target} ${include}
    COMMENT "Manual page ${program}(1)" VERBATIM)
  list(APPEND program_pages ${man_dir}/${program}.1.gz)
endforeach()
add_custom_target(manpages ALL DEPENDS ${man_pages} ${program_pages})
if(install_pages)
  install(FILES ${program_pages} ${man_dir}/bme68x-plot.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT sample)
  install(FILES ${man_dir}/bme68x-sample.conf.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5
    COMPONENT sample)
endif()
