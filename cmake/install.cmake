# Installation: headers, both libraries, a CMake package giving the imported
# target hixutil::hixutil, and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS hixutil hix EXPORT hixutilTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/hixutil DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(NOT HIXUTIL_ANDROID_LOG)
  install(FILES ${PROJECT_SOURCE_DIR}/platform/log/include/android/log.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/android)
  install(FILES ${PROJECT_SOURCE_DIR}/platform/log/include/hixutil/log_sink.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hixutil)
endif()

set(HIXUTIL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/hixutil)
install(EXPORT hixutilTargets NAMESPACE hixutil:: DESTINATION ${HIXUTIL_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/hixutilConfig.cmake.in
  ${PROJECT_BINARY_DIR}/hixutilConfig.cmake INSTALL_DESTINATION ${HIXUTIL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/hixutilConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/hixutilConfig.cmake
              ${PROJECT_BINARY_DIR}/hixutilConfigVersion.cmake
        DESTINATION ${HIXUTIL_CMAKE_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/hixutil.pc.in ${PROJECT_BINARY_DIR}/hixutil.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hixutil.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
