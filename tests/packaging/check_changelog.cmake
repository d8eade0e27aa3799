# The Debian packages' version is the project's:
#   cmake -DCHANGELOG=debian/changelog -DVERSION=1.0.0 -P check_changelog.cmake
# The first entry of debian/changelog names VERSION-REVISION.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${CHANGELOG} first LIMIT_COUNT 1)
if(NOT first MATCHES "^hixutil \\(([^)]+)\\) ")
  message(FATAL_ERROR "${CHANGELOG}: not an entry of the source package hixutil: ${first}")
endif()
set(version "${CMAKE_MATCH_1}")
if(NOT version MATCHES "^(.+)-[^-]+$" OR NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG} names ${version}; CMakeLists.txt makes ${VERSION}, "
                      "so the packages' version is ${VERSION}-REVISION")
endif()
message(STATUS "${CHANGELOG}: ${version}, the project's ${VERSION}")
