# Cross-build for 32-bit ARM (armhf) with Debian's cross compiler and multiarch libraries:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
# Test programs run through qemu-user (CMAKE_CROSSCOMPILING_EMULATOR) on Debian's armhf runtime
# (libc6:armhf, libstdc++6:armhf): not on the cross toolchain's own copies under
# /usr/arm-linux-gnueabihf, a different glibc build whose mix with the other crashes threads.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# Silences GCC's notes that passing some types changed in GCC 7.1: that matters only when
# mixing objects built by older compilers, which this tree never does.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
set(CMAKE_STRIP arm-linux-gnueabihf-strip CACHE FILEPATH "")

# Target libraries and headers come from the multiarch folders of the host's root.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
