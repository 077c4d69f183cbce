# The programs' own files for `cmake --install`, and the Debian packages that
# `make package` makes from the install: bme68x-sample (the programs, their
# systemd unit, the README) and libbme68x-dev (the driver for programs of
# one's own). Programs on the simulated board are for a PC, not for a
# package: a sim build packages the driver alone.
if(NOT BME68X_INSTALL)
  return()
endif()

if(NOT BME68X_BOARD STREQUAL "sim")
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/bme68x-sample COMPONENT sample)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/bme68x-sample.service AND NOT BME68X_BOARD STREQUAL "sim")
  install(FILES packaging/bme68x-sample.service DESTINATION lib/systemd/system COMPONENT sample)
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
# A wiringPi linked statically is part of the programs; a shared one is the
# wiringpi package's.
if(BME68X_BOARD STREQUAL "wiringpi" AND WIRINGPI_LIBRARY MATCHES "\\.so")
  string(APPEND sample_depends ", wiringpi")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bme68x)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "bme68x-sample maintainers <bme68x-sample@localhost>"
  CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_DEBIAN_SAMPLE_PACKAGE_NAME bme68x-sample)
set(CPACK_DEBIAN_SAMPLE_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_SAMPLE_PACKAGE_DEPENDS "${sample_depends}")
set(CPACK_COMPONENT_SAMPLE_DESCRIPTION "BME68x environmental sensor sampler for Raspberry Pi class boards
bme68x-sample prints one CSV line per fresh reading of a BME68x sensor:
temperature, pressure, humidity, gas-plate resistance and status.
bme68x-selftest runs the sensor's self-test.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libbme68x-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "BME68x environmental sensor driver (static library and header)
The driver reaches the bus only through three hooks given by the program.
Found with find_package(bme68x) as bme68x::bme68x, or with pkg-config bme68x.")

if(BME68X_BOARD STREQUAL "sim")
  set(CPACK_COMPONENTS_ALL dev)
else()
  set(CPACK_COMPONENTS_ALL sample dev)
endif()
include(CPack)
