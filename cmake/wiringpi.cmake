# The real wiringPi on the board: its library and the two headers the
# binding includes (<wiringPi.h>, <wiringPiSPI.h>), both found at configure
# time so that a missing piece is named here and not by the compiler.
find_library(WIRINGPI_LIBRARY wiringPi)
find_path(WIRINGPI_INCLUDE_DIR wiringPi.h)

set(wiringpi_help "Install the maintained wiringPi 3.x, from the .deb of its release \
(sudo apt install ./wiringpi_3.x_<arch>.deb) or from its sources (./build), or point \
CMake at an installed one with -DWIRINGPI_LIBRARY=/path/libwiringPi.so (or .a) and \
-DWIRINGPI_INCLUDE_DIR=/path/include.")
if(NOT WIRINGPI_LIBRARY OR NOT EXISTS ${WIRINGPI_LIBRARY})
  message(FATAL_ERROR "wiringPi library (libwiringPi) not found"
    " (WIRINGPI_LIBRARY=${WIRINGPI_LIBRARY}). ${wiringpi_help}")
endif()
if(NOT EXISTS ${WIRINGPI_INCLUDE_DIR}/wiringPi.h OR NOT EXISTS ${WIRINGPI_INCLUDE_DIR}/wiringPiSPI.h)
  message(FATAL_ERROR "wiringPi headers (wiringPi.h, wiringPiSPI.h) not found"
    " (WIRINGPI_INCLUDE_DIR=${WIRINGPI_INCLUDE_DIR}). ${wiringpi_help}")
endif()

find_package(Threads REQUIRED)
add_library(wiringpi_library INTERFACE)
target_link_libraries(wiringpi_library INTERFACE ${WIRINGPI_LIBRARY} Threads::Threads)
target_include_directories(wiringpi_library INTERFACE ${WIRINGPI_INCLUDE_DIR})
