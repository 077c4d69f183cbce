# find_package(bme68x): the installed driver as the target bme68x::bme68x.
include(${CMAKE_CURRENT_LIST_DIR}/bme68x-targets.cmake)
