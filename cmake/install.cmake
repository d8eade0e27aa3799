# Installation: headers, both libraries, a CMake package giving the imported
# target hixutil::hixutil, and a pkg-config file.
include(CMakePackageConfigHelpers)

# A device's own libhix (HIXUTIL_HIX_LIBRARY) is the device's to install.
set(_hixutil_installed hixutil)
if(NOT HIXUTIL_HIX_LIBRARY)
  list(APPEND _hixutil_installed hix)
endif()
# Run paths relative to where each file lies, so that the installed tree runs
# without LD_LIBRARY_PATH and may still be moved: libhixutil finds the libhix
# beside it, the tools the libraries in the library folder.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(HIXUTIL_TOOL_RPATH "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _hixutil_bin_to_lib "/p/${CMAKE_INSTALL_BINDIR}" "/p/${CMAKE_INSTALL_LIBDIR}")
  set(HIXUTIL_TOOL_RPATH "$ORIGIN/${_hixutil_bin_to_lib}")
endif()
set_target_properties(hixutil PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ${_hixutil_installed} EXPORT hixutilTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/hixutil DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The driver layer's interface, which <hixutil/stream.h> includes: installed
# with a device's libhix too, since it is the calls as libhixutil makes them.
install(FILES ${PROJECT_SOURCE_DIR}/platform/hix/include/hixutil/hix.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hixutil)
if(NOT HIXUTIL_ANDROID_LOG)
  # Under the project's own folder, where it shadows no platform header:
  # <hixutil/android/log.h>.
  install(FILES ${PROJECT_SOURCE_DIR}/platform/log/include/android/log.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hixutil/android)
  install(FILES ${PROJECT_SOURCE_DIR}/platform/log/sink/hixutil/log_sink.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hixutil)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The examples, to copy from an installed tree as the README does from
# share/doc/hixutil/examples: the form factor, a configuration of each daemon
# kind, the broken ones the pages check, the pattern, the README's daemon,
# and the first daemon with its build and its init system's files.
set(_examples ${PROJECT_SOURCE_DIR}/examples)
install(FILES ${_examples}/form_factor.cfg ${_examples}/tamo.cfg ${_examples}/gesture.cfg
              ${_examples}/hovering.cfg ${_examples}/p2p.cfg ${_examples}/pattern.txt
              ${HIXUTIL_README_DAEMON}
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY ${_examples}/broken DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILES_MATCHING PATTERN "*.cfg")
install(FILES ${_examples}/first_daemon/CMakeLists.txt ${_examples}/first_daemon/first_daemon.cc
              ${_examples}/first_daemon/first_daemon.socket
              ${_examples}/first_daemon/first_daemon.service
              ${_examples}/first_daemon/first_daemon.rc
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/first_daemon)
# The tools' manual pages, one a tool.
if(HIXUTIL_BUILD_TOOLS)
  install(FILES ${PROJECT_SOURCE_DIR}/man/hixutil-check.1 ${PROJECT_SOURCE_DIR}/man/hixutil-demo.1
                ${PROJECT_SOURCE_DIR}/man/hixutil-listen.1 ${PROJECT_SOURCE_DIR}/man/hixutil-replay.1
                ${PROJECT_SOURCE_DIR}/man/hixutil-analyze.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(HIXUTIL_LICENSE "Apache-2.0")
set(HIXUTIL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/hixutil)
install(EXPORT hixutilTargets NAMESPACE hixutil:: DESTINATION ${HIXUTIL_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/hixutilConfig.cmake.in
  ${PROJECT_BINARY_DIR}/hixutilConfig.cmake INSTALL_DESTINATION ${HIXUTIL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/hixutilConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/hixutilConfig.cmake
              ${PROJECT_BINARY_DIR}/hixutilConfigVersion.cmake
        DESTINATION ${HIXUTIL_CMAKE_DIR})

# The pkg-config file finds its prefix from where it lies, so that an install
# with `cmake --install --prefix` elsewhere than the configured prefix works.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(HIXUTIL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _hixutil_pc_up "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  string(REGEX REPLACE "/$" "" _hixutil_pc_up "${_hixutil_pc_up}")
  set(HIXUTIL_PC_PREFIX "\${pcfiledir}/${_hixutil_pc_up}")
endif()
# The driver layer that the package links: the installed stand-in, or the
# device's library that the build was given, by its path.
if(HIXUTIL_HIX_LIBRARY)
  set(HIXUTIL_PC_HIX "${HIXUTIL_HIX_LIBRARY}")
else()
  set(HIXUTIL_PC_HIX "-lhix")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/hixutil.pc.in ${PROJECT_BINARY_DIR}/hixutil.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hixutil.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
