# GoogleTest for the suite, in this order: an installed GoogleTest; the
# sources Debian's googletest package puts in /usr/src/googletest, built with
# their own flags (not our -Werror; the only way for a cross build); when
# BME68X_REQUIRE_TESTS is set (make test) and neither is there, a stop that
# names the package. Sets BME68X_HAVE_GTEST.
option(BME68X_GTEST_FROM_SOURCE "Build GoogleTest from its sources instead of finding it" OFF)
set(BME68X_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")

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
  # make test has installed the suite's packages (tools/need-packages) or
  # named them; a GoogleTest still not found is named here, in one line
  # short enough that CMake does not wrap it.
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(gtest_install_command "apt-get install libgtest-dev")
  if(NOT uid STREQUAL "0")
    set(gtest_install_command "sudo ${gtest_install_command}")
  endif()
  message(FATAL_ERROR "GoogleTest not found; install it with: ${gtest_install_command}")
endif()
if(NOT BME68X_HAVE_GTEST)
  message(STATUS "GoogleTest not found: the tests are left out (make test installs it or names the package)")
endif()
