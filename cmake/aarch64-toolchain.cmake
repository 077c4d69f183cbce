# Cross build for 64-bit ARM (arm64: the Pi 3, 4 and 5 on a 64-bit system)
# with Debian's cross compiler. Target programs, the tests among them, run
# on the build machine under qemu-aarch64 against Debian's arm64 runtime
# libraries.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-toolchain.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(BME68X_AARCH64_TRIPLE aarch64-linux-gnu)
set(BME68X_AARCH64_SYSROOT /usr/${BME68X_AARCH64_TRIPLE})

set(CMAKE_C_COMPILER ${BME68X_AARCH64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BME68X_AARCH64_TRIPLE}-g++)

# Libraries and headers for the target only; programs (qemu) from the host.
set(CMAKE_FIND_ROOT_PATH ${BME68X_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees the target's libraries only (Debian's multiarch
# directories): a build machine's OpenSSL is no MQTT for the target.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${BME68X_AARCH64_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# An absolute path: the end-to-end tests exec the emulator directly.
find_program(BME68X_QEMU_AARCH64 qemu-aarch64)
if(NOT BME68X_QEMU_AARCH64)
  message(FATAL_ERROR "qemu-aarch64 not found: install Debian's qemu-user to run arm64 programs")
endif()
# The C library of the cross compiler comes first: where the target's own
# packages are installed beside it (libssl3:ARCH brings libc6:ARCH),
# its loader must not meet that other build of the C library.
set(CMAKE_CROSSCOMPILING_EMULATOR ${BME68X_QEMU_AARCH64} -L ${BME68X_AARCH64_SYSROOT}
  -E LD_LIBRARY_PATH=${BME68X_AARCH64_SYSROOT}/lib)
