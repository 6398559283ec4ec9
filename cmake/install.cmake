# Installation as a C library: libnlex.so with its SONAME, the header, the
# tools with the sample package, a pkg-config file and a CMake package.
# Every destination is relative to the prefix (GNUInstallDirs), so
# `cmake --install BUILD --prefix DIR` works for any DIR, also with DESTDIR.
# The CMake package and the tools find their files relative to their own
# location, so an installed tree may be moved as a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NLEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nlex)

install(TARGETS nlex EXPORT nlexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/nlex.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

# The tools. Outside the system's library directories (where Debian wants
# no run path) the host finds libnlex.so relative to itself.
if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES)
  file(RELATIVE_PATH NLEX_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(nlex-host PROPERTIES INSTALL_RPATH "$ORIGIN/${NLEX_BIN_TO_LIB}")
endif()
install(TARGETS nlex-host nlex-pkgbuild RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
get_property(NLEX_SAMPLE_PACKAGE GLOBAL PROPERTY NLEX_SAMPLE_PACKAGE)
install(FILES ${NLEX_SAMPLE_PACKAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/nlex COMPONENT Tools)

# pkg-config: the prefix is the one installed into, known only when
# installing; the directories below it are fixed now.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(NLEX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(NLEX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(NLEX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(NLEX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(NLEX_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")  # filled in by the install step
configure_file(${PROJECT_SOURCE_DIR}/cmake/nlex.pc.in ${PROJECT_BINARY_DIR}/install/nlex.pc.in @ONLY)
install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/install/nlex.pc.in\" \"${PROJECT_BINARY_DIR}/install/nlex.pc\" @ONLY)"
        COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/install/nlex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# CMake package: find_package(nlex) gives nlex::nlex.
install(EXPORT nlexTargets NAMESPACE nlex:: DESTINATION ${NLEX_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/nlexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/install/nlexConfig.cmake
                              INSTALL_DESTINATION ${NLEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/nlexConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/nlexConfig.cmake ${PROJECT_BINARY_DIR}/install/nlexConfigVersion.cmake
        DESTINATION ${NLEX_CMAKE_DIR} COMPONENT Development)
