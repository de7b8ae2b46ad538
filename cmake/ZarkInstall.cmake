# Installation: the programs, the library with its soname, the public header, pkg-config and
# CMake package files, manual pages and completions made from the command table, and the
# service units with the installed paths. The stub files go with stub/ (into
# <libdir>/zark, where the library looks for them). Included after the targets exist.
include(CMakePackageConfigHelpers)

set(ZK_SYSTEMD_UNITDIR "lib/systemd" CACHE STRING
    "Folder under the prefix that gets the systemd units (system/ and user/)")

set_target_properties(zark PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS zark zark-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ZarkCipher LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/zark/zark.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zark)

# pkg-config: relocatable, the prefix found from the file's own place.
file(RELATIVE_PATH ZK_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" ZK_PC_TO_PREFIX "${ZK_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/zark.pc.in ${CMAKE_BINARY_DIR}/packaging/zark.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/zark.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# find_package(Zark): Zark::ZarkCipher.
get_target_property(ZK_SOVERSION ZarkCipher SOVERSION)
set(ZK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zark)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/ZarkConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/packaging/ZarkConfig.cmake INSTALL_DESTINATION ${ZK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/ZarkConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/ZarkConfig.cmake ${CMAKE_BINARY_DIR}/packaging/ZarkConfigVersion.cmake
        DESTINATION ${ZK_CMAKE_DIR})

# Manual pages and completions, written by the built zark from its command table.
if(NOT CMAKE_CROSSCOMPILING)
  set(ZK_MANUAL_DIR ${CMAKE_BINARY_DIR}/manual)
  add_custom_command(OUTPUT ${ZK_MANUAL_DIR}/zark.1
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZK_MANUAL_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZK_MANUAL_DIR}
    COMMAND zark --manual ${ZK_MANUAL_DIR}
    DEPENDS zark
    COMMENT "Writing the manual pages and completions from the command table"
    VERBATIM)
  add_custom_target(zark-manual ALL DEPENDS ${ZK_MANUAL_DIR}/zark.1)
  install(DIRECTORY ${ZK_MANUAL_DIR}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 FILES_MATCHING PATTERN "*.1")
  install(FILES ${ZK_MANUAL_DIR}/zark.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME zark)
  install(FILES ${ZK_MANUAL_DIR}/_zark DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endif()

# The service units name the installed zark-service; the prefix is known only now.
install(CODE "set(ZK_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(ZK_BINARY_DIR \"${CMAKE_BINARY_DIR}\")
  set(ZK_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(ZK_UNITDIR \"${ZK_SYSTEMD_UNITDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/ZarkInstallUnits.cmake\")")
