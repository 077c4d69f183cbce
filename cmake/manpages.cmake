# The programs' manual pages, made by help2man from their own --help and
# --version and the sections in app/<program>.h2m, then installed gzipped.
# For a cross build the programs answer through the emulator. A simulated
# board's build makes them from the kernel board's programs, the packaged ones.
find_program(BME68X_HELP2MAN help2man)
if(NOT BME68X_HELP2MAN)
  message(STATUS "help2man not found (Debian's help2man): no manual pages")
  return()
endif()
find_program(BME68X_GZIP gzip REQUIRED)

set(man_dir ${CMAKE_BINARY_DIR}/man)
set(man_pages "")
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
  add_custom_command(OUTPUT ${man_dir}/${program}.1 ${man_dir}/${program}.1.gz
    COMMAND ${BME68X_HELP2MAN} --no-info --section=1 --include=${include}
            --output=${man_dir}/${program}.1 ${runner}
    COMMAND ${BME68X_GZIP} -9nkf ${man_dir}/${program}.1
    DEPENDS ${target} ${include}
    COMMENT "Manual page ${program}(1)" VERBATIM)
  list(APPEND man_pages ${man_dir}/${program}.1.gz)
endforeach()
add_custom_target(manpages ALL DEPENDS ${man_pages})
if(BME68X_INSTALL AND NOT BME68X_BOARD STREQUAL "sim")
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sample)
endif()
