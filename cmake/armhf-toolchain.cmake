# Cross build for the board: 32-bit ARM, hard-float ABI, with Debian's cross
# compiler (ARMv7-A, VFPv3-D16 by default). Target programs, the tests among
# them, run on the build machine under qemu-arm against Debian's armhf
# runtime libraries.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
#
# A toolchain that includes this one may set BME68X_ARMHF_CPU_FLAGS (compiler
# flags for a particular core) and BME68X_ARMHF_QEMU_CPU (the core qemu
# emulates) first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(BME68X_ARMHF_TRIPLE arm-linux-gnueabihf)
set(BME68X_ARMHF_SYSROOT /usr/${BME68X_ARMHF_TRIPLE})

set(CMAKE_C_COMPILER ${BME68X_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BME68X_ARMHF_TRIPLE}-g++)

if(BME68X_ARMHF_CPU_FLAGS)
  set(CMAKE_C_FLAGS_INIT "${BME68X_ARMHF_CPU_FLAGS}")
  set(CMAKE_CXX_FLAGS_INIT "${BME68X_ARMHF_CPU_FLAGS}")
endif()

# Libraries and headers for the target only; programs (qemu-arm) from the host.
set(CMAKE_FIND_ROOT_PATH ${BME68X_ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees the target's libraries only (Debian's multiarch
# directories): a build machine's OpenSSL is no MQTT for the target.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${BME68X_ARMHF_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# An absolute path: the end-to-end tests exec the emulator directly.
find_program(BME68X_QEMU_ARM qemu-arm)
if(NOT BME68X_QEMU_ARM)
  message(FATAL_ERROR "qemu-arm not found: install Debian's qemu-user to run armhf programs")
endif()
# The C library of the cross compiler comes first: where the target's own
# packages are installed beside it (libssl3:ARCH brings libc6:ARCH),
# its loader must not meet that other build of the C library.
set(CMAKE_CROSSCOMPILING_EMULATOR ${BME68X_QEMU_ARM} -L ${BME68X_ARMHF_SYSROOT}
  -E LD_LIBRARY_PATH=${BME68X_ARMHF_SYSROOT}/lib)
if(BME68X_ARMHF_QEMU_CPU)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${BME68X_ARMHF_QEMU_CPU})
endif()
