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

# At install time: when the folder DIR (below the prefix the install uses)
# is none of the folders the system looks in (the rest of the arguments), a
# line naming the variable to set, since DIR is then found only through it.
function(norb_install_path_hint dir variable what)
  string(REPLACE ";" "|" system "${ARGN}")
  install(CODE "set(norb_hint_dir [[${dir}]])
set(norb_hint_system [[${system}]])
set(norb_hint_variable [[${variable}]])
set(norb_hint_what [[${what}]])")
  install(CODE [[
    if(IS_ABSOLUTE "${norb_hint_dir}")
      set(full "$ENV{DESTDIR}${norb_hint_dir}")
    else()
      get_filename_component(full "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${norb_hint_dir}" ABSOLUTE)
    endif()
    string(REPLACE "|" ";" system "${norb_hint_system}")
    list(FIND system "${full}" found)  # no IN_LIST: install scripts run under old policies
    if(found EQUAL -1)
      message("norb: ${norb_hint_what} does not look in ${full}; set ${norb_hint_variable}=${full}")
    endif()
  ]])
endfunction()
