# GoogleTest for the suite, in this order: an installed GoogleTest; the
# sources Debian's googletest package puts in /usr/src/googletest, built with
# their own flags (not our -Werror; the only way for a cross build); when
# BME68X_REQUIRE_TESTS is set (make test) and neither is there, Debian's
# package installed with apt-get when running as root, or else a stop that
# names the command. Sets BME68X_HAVE_GTEST.
option(BME68X_GTEST_FROM_SOURCE "Build GoogleTest from its sources instead of finding it" OFF)
set(BME68X_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
find_program(BME68X_APT_GET apt-get)
set(gtest_packages libgtest-dev)

# A request of one configure run only: a later `make run` must not demand
# the tests.
set(require_tests ${BME68X_REQUIRE_TESTS})
unset(BME68X_REQUIRE_TESTS CACHE)

function(bme68x_find_gtest)
  if(NOT BME68X_GTEST_FROM_SOURCE)
    find_package(GTest QUIET)
  endif()
  if(TARGET GTest::gtest_main)
    set(BME68X_HAVE_GTEST ON PARENT_SCOPE)
  elseif(EXISTS ${BME68X_GTEST_SOURCE_DIR}/CMakeLists.txt)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${BME68X_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
    set(BME68X_HAVE_GTEST ON PARENT_SCOPE)
  else()
    set(BME68X_HAVE_GTEST OFF PARENT_SCOPE)
  endif()
endfunction()

bme68x_find_gtest()
if(NOT BME68X_HAVE_GTEST AND require_tests)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE ";" " " gtest_install_command "apt-get install ${gtest_packages}")
  if(NOT uid STREQUAL "0")
    set(gtest_install_command "sudo ${gtest_install_command}")
  elseif(EXISTS "${BME68X_APT_GET}")
    # Without a network the update fails, and the install may still work
    # from the lists already there; only the install's status counts.
    message(STATUS "GoogleTest not found: installing ${gtest_packages}")
    execute_process(COMMAND ${BME68X_APT_GET} update)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEBIAN_FRONTEND=noninteractive
      ${BME68X_APT_GET} install -y --no-install-recommends ${gtest_packages}
      RESULT_VARIABLE apt_status)
    if(apt_status EQUAL 0)
      bme68x_find_gtest()
    else()
      message(STATUS "apt-get could not install ${gtest_packages} (${apt_status})")
    endif()
  endif()
  if(NOT BME68X_HAVE_GTEST)
    # One line, short enough that CMake does not wrap it.
    message(FATAL_ERROR "GoogleTest not found; install it with: ${gtest_install_command}")
  endif()
endif()
if(NOT BME68X_HAVE_GTEST)
  message(STATUS "GoogleTest not found: the tests are left out (make test installs it or names the package)")
endif()
