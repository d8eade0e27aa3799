# Cross build for the 32-bit little-endian ARM target with Debian's cross
# toolchain; the tests, the tools' tests included, run under qemu-user. Needs
# g++-arm-linux-gnueabihf and qemu-user. GoogleTest is built from its sources
# (HIXUTIL_GTEST_SOURCE_DIR, Debian's googletest), since the packaged
# libraries are for the host only; the benchmarks are left out unless Google
# Benchmark for armhf is found. With -DHIXUTIL_ANDROID_LOG=ON the build finds
# Debian's android-liblog-dev:armhf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The programs run on the toolchain's own loader and C library, which they
# were linked against. The library path keeps them there even where Debian's
# armhf multiarch C library is installed (with android-liblog-dev:armhf, say):
# that one is a newer build, listed in the host's loader cache, and mixed with
# the toolchain's loader it crashes a program at its first thread.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf
    -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib)
set(HIXUTIL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
