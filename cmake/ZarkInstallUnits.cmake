# Runs at install time (from cmake/ZarkInstall.cmake): writes the service units with the
# program's installed path and installs them. Expects ZK_SOURCE_DIR, ZK_BINARY_DIR, ZK_BINDIR
# and ZK_UNITDIR; CMAKE_INSTALL_PREFIX is the prefix of this installation.
set(ZK_SERVICE_PROGRAM "${CMAKE_INSTALL_PREFIX}/${ZK_BINDIR}/zark-service")
foreach(unit zark-service.service:system zark-service-user.service:user)
  string(REPLACE ":" ";" unit "${unit}")
  list(GET unit 0 name)
  list(GET unit 1 kind)
  configure_file("${ZK_SOURCE_DIR}/service/${name}" "${ZK_BINARY_DIR}/units/${name}" @ONLY)
  file(INSTALL "${ZK_BINARY_DIR}/units/${name}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${ZK_UNITDIR}/${kind}")
endforeach()
