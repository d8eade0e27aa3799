# The test suite needs GoogleTest and the benchmarks Google Benchmark; both
# are optional. HIXUTIL_BUILD_TESTS and HIXUTIL_BUILD_BENCH are ON (build
# them; configuring fails without the tool), OFF, or empty, the default:
# build them when the tool is there, else say so and leave them out. Each
# switch ends up ON or OFF in the project's scope.

# hixutil_resolve_switch(SWITCH FOUND WHAT PACKAGE PART)
function(hixutil_resolve_switch switch found what package part)
  if(found)
    set(${switch} ON PARENT_SCOPE)
    return()
  endif()
  set(missing "${what} not found (Debian package ${package})")
  if(${switch})
    message(FATAL_ERROR "${missing}, but ${switch}=ON asks for the ${part}: install "
                        "${package}, or configure with -D${switch}=OFF")
  endif()
  message(STATUS "${missing}: the ${part} are skipped; install ${package} to build "
                 "them (-D${switch}=ON makes this an error)")
  set(${switch} OFF PARENT_SCOPE)
endfunction()

set(HIXUTIL_BUILD_TESTS "" CACHE STRING
    "Build the test suite (needs GoogleTest): ON, OFF, or empty for when GoogleTest is found")
set(HIXUTIL_BUILD_BENCH "" CACHE STRING
    "Build the benchmarks (needs Google Benchmark): ON, OFF, or empty for when it is found")
# A cross build compiles GoogleTest from its sources, since the packaged
# libraries are for the host only.
set(HIXUTIL_GTEST_SOURCE_DIR "" CACHE PATH "Build GoogleTest from these sources")

if(HIXUTIL_BUILD_TESTS OR "${HIXUTIL_BUILD_TESTS}" STREQUAL "")
  if(HIXUTIL_GTEST_SOURCE_DIR)
    set(_hixutil_gtest FALSE)
    if(EXISTS "${HIXUTIL_GTEST_SOURCE_DIR}/CMakeLists.txt")
      set(_hixutil_gtest TRUE)
    endif()
    hixutil_resolve_switch(HIXUTIL_BUILD_TESTS ${_hixutil_gtest}
      "GoogleTest sources in ${HIXUTIL_GTEST_SOURCE_DIR}" googletest tests)
  else()
    find_package(GTest QUIET)
    hixutil_resolve_switch(HIXUTIL_BUILD_TESTS "${GTest_FOUND}" GoogleTest libgtest-dev tests)
  endif()
endif()

if(HIXUTIL_BUILD_BENCH OR "${HIXUTIL_BUILD_BENCH}" STREQUAL "")
  find_package(benchmark QUIET)
  hixutil_resolve_switch(HIXUTIL_BUILD_BENCH "${benchmark_FOUND}" "Google Benchmark"
    libbenchmark-dev benchmarks)
endif()
