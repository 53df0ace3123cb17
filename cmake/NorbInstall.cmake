# Install rules: the shared library, its header, a CMake package
# (find_package(norb) gives norb::norb) and a pkg-config file (norb.pc). Both
# package files are relocatable: they find the tree from their own location.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS norb EXPORT norbTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/norb.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(NOT WIN32)
  # The extension exports, which the Linux library alone has.
  install(FILES ${PROJECT_SOURCE_DIR}/include/norb_ext.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

set(NORB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/norb)
install(EXPORT norbTargets NAMESPACE norb:: DESTINATION ${NORB_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/norbConfig.cmake.in
  ${PROJECT_BINARY_DIR}/norbConfig.cmake INSTALL_DESTINATION ${NORB_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/norbConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/norbConfig.cmake ${PROJECT_BINARY_DIR}/norbConfigVersion.cmake
  DESTINATION ${NORB_CMAKE_DIR})

# The .pc file names its prefix relative to its own folder (${pcfiledir}).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(NORB_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH NORB_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" NORB_PC_UP "${NORB_PC_UP}")
  set(NORB_PC_PREFIX "\${pcfiledir}/${NORB_PC_UP}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/norb.pc.in ${PROJECT_BINARY_DIR}/norb.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/norb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
