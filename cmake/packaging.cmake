# The programs' own files for `cmake --install`, and the Debian packages that
# `make package` makes from the install: bme68x-sample (the programs, their
# manual pages, systemd units and the files they need, the README) and
# libbme68x-dev (the driver for programs of one's own). Programs on the
# simulated board are for a PC, not for a package: a sim build packages the
# driver alone.
include(${CMAKE_CURRENT_LIST_DIR}/manpages.cmake)
if(NOT BME68X_INSTALL)
  return()
endif()

set(CPACK_PACKAGE_CONTACT "bme68x-sample authors <bme68x-sample@example.org>"
  CACHE STRING "Maintainer field of the Debian packages: set it to whoever publishes them")
set(CPACK_PACKAGE_NAME bme68x)
# The packages' own revision of a release: Version 0.10.0-1.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)

# Files of the root's own directories: /etc (or /lib) for a /usr install
# (the package's), PREFIX/etc (or PREFIX/lib) for any other, decided when
# installing, as the prefix is known only then. bme68x_install_root(<dir
# below the root> <component> <FILE or PROGRAM> <file> [<name>]) installs one
# file, under another name if given.
function(bme68x_install_root subdir component type file)
  set(rename "")
  if(ARGN)
    set(rename "RENAME ${ARGN}")
  endif()
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(top \"\")
    else()
      set(top \"\${CMAKE_INSTALL_PREFIX}\")
    endif()
    file(INSTALL DESTINATION \"\${top}/${subdir}\" TYPE ${type} FILES ${file} ${rename})"
    COMPONENT ${component})
endfunction()

# Each package's copyright file and Debian changelog, made from CHANGELOG.md.
find_program(BME68X_GZIP gzip REQUIRED)
set(debian_changelog ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
add_custom_command(OUTPUT ${debian_changelog}
  COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
          -DOUTPUT=${debian_changelog} -DSOURCE=${CPACK_PACKAGE_NAME} -DREVISION=${CPACK_DEBIAN_PACKAGE_RELEASE}
          "-DMAINTAINER=${CPACK_PACKAGE_CONTACT}" -DGZIP=${BME68X_GZIP}
          -P ${CMAKE_CURRENT_LIST_DIR}/debian-changelog.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/debian-changelog.cmake
  COMMENT "Debian changelog from CHANGELOG.md" VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${debian_changelog})
# The library's install carries it too, also when only the library was built.
add_dependencies(bme68x debian_changelog)
# Programs on the simulated board read no sensor: a sim build installs the
# driver alone, and none of the sampler's files.
set(component_packages dev:libbme68x-dev)
if(NOT BME68X_BOARD STREQUAL "sim")
  list(PREPEND component_packages sample:bme68x-sample)
endif()
foreach(component_package IN LISTS component_packages)
  string(REPLACE ":" ";" component_package ${component_package})
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${packaging}/copyright ${debian_changelog}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

if(NOT BME68X_BOARD STREQUAL "sim")
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/bme68x-sample COMPONENT sample)
  install(FILES ${packaging}/bme68x-sample.service ${packaging}/bme68x-sample@.service
    DESTINATION lib/systemd/system COMPONENT sample)
  install(PROGRAMS ${packaging}/instance-start ${packaging}/settings-read
    DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/bme68x-sample COMPONENT sample)
  # In /lib, where systemd's own generators and udev rules are: a package
  # of /usr/lib alone would be the only owner dpkg knows of that directory,
  # and try to remove it, full of others' files, with a warning.
  bme68x_install_root(lib/systemd/system-generators sample PROGRAM ${packaging}/mqtt-generator
    bme68x-sample-mqtt)
  install(FILES ${packaging}/sysusers.conf DESTINATION lib/sysusers.d
    RENAME bme68x-sample.conf COMPONENT sample)
  bme68x_install_root(lib/udev/rules.d sample FILE ${packaging}/udev.rules 60-bme68x-sample.rules)
  # The log plotter, with its scan helper where it looks for it.
  install(PROGRAMS tools/plot-air DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME bme68x-plot COMPONENT sample)
  install(PROGRAMS tools/plot-air-scan DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/bme68x-sample COMPONENT sample)
  bme68x_install_root(etc/bme68x-sample sample FILE ${packaging}/example.conf)
  configure_file(${packaging}/logrotate ${CMAKE_BINARY_DIR}/debian/logrotate/bme68x-sample COPYONLY)
  bme68x_install_root(etc/logrotate.d sample FILE ${CMAKE_BINARY_DIR}/debian/logrotate/bme68x-sample)
endif()

# The Debian architecture of the target, not of the build machine.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE target_triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(BME68X_DPKG_ARCHITECTURE dpkg-architecture)
if(BME68X_DPKG_ARCHITECTURE)
  execute_process(COMMAND ${BME68X_DPKG_ARCHITECTURE} -t ${target_triplet} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
elseif(CMAKE_CROSSCOMPILING)
  message(WARNING "dpkg-architecture not found (Debian's dpkg-dev): make package would label "
    "the packages with the build machine's architecture")
endif()

# Depends, worked out here rather than by dpkg-shlibdeps, which for a cross
# build names the build machine's -cross packages. The bounds are those of
# the target's C library and of the compiler's C++ library.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dM -E -x c++ -include features.h /dev/null
  OUTPUT_VARIABLE libc_macros ERROR_QUIET)
string(REGEX MATCH "__GLIBC__ ([0-9]+)" _ "${libc_macros}")
set(glibc_major ${CMAKE_MATCH_1})
string(REGEX MATCH "__GLIBC_MINOR__ ([0-9]+)" _ "${libc_macros}")
set(glibc_version ${glibc_major}.${CMAKE_MATCH_1})
string(REGEX MATCH "^[0-9]+" libstdcxx_version ${CMAKE_CXX_COMPILER_VERSION})
set(sample_depends "libc6 (>= ${glibc_version}), libstdc++6 (>= ${libstdcxx_version}), libgcc-s1")
# The MQTT sink, where the build found OpenSSL (libssl3 holds libssl and
# libcrypto both; Debian 13 renamed it libssl3t64 on 32-bit ARM).
if(BME68X_HAVE_MQTT)
  string(APPEND sample_depends ", libssl3 (>= 3.0) | libssl3t64")
endif()
# A wiringPi linked statically is part of the programs; a shared one is the
# wiringpi package's.
if(BME68X_BOARD STREQUAL "wiringpi" AND WIRINGPI_LIBRARY MATCHES "\\.so")
  string(APPEND sample_depends ", wiringpi")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The version of a snapshot names its commit, worked out when the packages
# are made (not when the build was configured).
set(CPACK_BME68X_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package-version.cmake)
# A snapshot's changelog names its version too: made once that is known.
set(CPACK_BME68X_GZIP ${BME68X_GZIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-changelog.cmake)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# The install runs with the package's prefix, /usr, so that /etc files land
# in /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_DEBIAN_SAMPLE_PACKAGE_NAME bme68x-sample)
set(CPACK_DEBIAN_SAMPLE_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_SAMPLE_PACKAGE_DEPENDS "${sample_depends}")
# bme68x-plot draws with gnuplot, and reads JSON Lines logs with Python.
set(CPACK_DEBIAN_SAMPLE_PACKAGE_SUGGESTS "gnuplot-nox, python3")
# 32-bit programs are built for the compiler's baseline: ARMv6 on Raspberry
# Pi OS itself, ARMv7 with Debian's armhf cross compiler, whose start-up
# files and static helpers are ARMv7 code too. An ARMv7 package says so and
# refuses an ARMv6 board.
separate_arguments(cxx_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${cxx_flags} -dM -E -x c++ /dev/null
  OUTPUT_VARIABLE target_macros ERROR_QUIET)
string(REGEX MATCH "#define __ARM_ARCH ([0-9]+)" _ "${target_macros}")
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE STREQUAL "armhf" AND CMAKE_MATCH_1 GREATER_EQUAL 7)
  set(armv7_only ON)
  set(armhf_note "\n.\nThis build needs ARMv7 or later (Pi 2, 3, 4, 5, Zero 2) and will not\n\
install on an ARMv6 Pi (Pi 1, Zero, Zero W): there, build it on the board.")
  set(armhf_dev_note "\n.\nThis build's library is ARMv7 code (Pi 2, 3, 4, 5, Zero 2): a program\n\
linked with it does not run on an ARMv6 Pi (Pi 1, Zero, Zero W).")
endif()
set(CPACK_COMPONENT_SAMPLE_DESCRIPTION "BME68x environmental sensor sampler for Raspberry Pi class boards
bme68x-sample prints one CSV line per fresh reading of a BME68x sensor:
temperature, pressure, humidity, gas-plate resistance and status, or logs
them as CSV, JSON Lines, InfluxDB line protocol and a Prometheus textfile,
as a systemd service with one instance per sensor.
bme68x-selftest runs the sensor's self-test.${armhf_note}")
set(sample_scripts postinst prerm postrm)
if(armv7_only)
  configure_file(${packaging}/debian/preinst.armhf ${CMAKE_BINARY_DIR}/debian/preinst COPYONLY)
  set(sample_control_extra ${CMAKE_BINARY_DIR}/debian/preinst)
endif()
foreach(script IN LISTS sample_scripts)
  list(APPEND sample_control_extra ${packaging}/debian/${script})
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/bme68x-sample/example.conf\n/etc/logrotate.d/bme68x-sample\n")
list(APPEND sample_control_extra ${CMAKE_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_SAMPLE_PACKAGE_CONTROL_EXTRA "${sample_control_extra}")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libbme68x-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Everything in the multiarch directory or the same for every architecture:
# the -dev packages of several targets install side by side.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-multiarch.cmake)
set(CPACK_COMPONENT_DEV_DESCRIPTION "BME68x environmental sensor driver (static library and header)
The driver reaches the bus only through three hooks given by the program.
Found with find_package(bme68x) as bme68x::bme68x, or with pkg-config bme68x.${armhf_dev_note}")

if(BME68X_BOARD STREQUAL "sim")
  set(CPACK_COMPONENTS_ALL dev)
else()
  set(CPACK_COMPONENTS_ALL sample dev)
endif()
include(CPack)
