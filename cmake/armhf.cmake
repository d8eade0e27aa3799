# Cross build for the 32-bit little-endian ARM target with Debian's cross
# toolchain; the tests run under qemu-user. Needs g++-arm-linux-gnueabihf and
# qemu-user. GoogleTest is built from its sources (HIXUTIL_GTEST_SOURCE_DIR),
# since the packaged libraries are for the host only.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
set(HIXUTIL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
