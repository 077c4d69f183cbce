# Cross build for the Pi 2 and later: ARMv7 Cortex-A7 with VFPv4 and NEON, on
# which the compiler could fuse multiply-adds. Run under qemu as that core.
#
#   cmake -S . -B build-armhf-neon -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-neon-vfpv4-toolchain.cmake
set(BME68X_ARMHF_CPU_FLAGS "-mcpu=cortex-a7 -mfpu=neon-vfpv4 -mfloat-abi=hard")
set(BME68X_ARMHF_QEMU_CPU cortex-a7)
include(${CMAKE_CURRENT_LIST_DIR}/armhf-toolchain.cmake)
