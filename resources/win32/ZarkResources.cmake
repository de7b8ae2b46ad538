# The windows of ZarkCipher.dll: ZarkCipher.rc with its clips and icons, compiled by windres
# into one COFF object (ZK_WIN32_RESOURCE_OBJECT) that the DLL links. windres is run
# directly, so that the compile options of the C++ sources never reach it.
set(ZK_WIN32_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZK_WIN32_RESOURCE_OBJECT ${CMAKE_BINARY_DIR}/generated/resources/ZarkCipher_rc.obj)
file(GLOB zk_win32_resource_files CONFIGURE_DEPENDS ${ZK_WIN32_RESOURCE_DIR}/*.avi ${ZK_WIN32_RESOURCE_DIR}/*.ico)
add_custom_command(
  OUTPUT ${ZK_WIN32_RESOURCE_OBJECT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/resources
  COMMAND ${CMAKE_RC_COMPILER} -I ${PROJECT_SOURCE_DIR}/src/platform/win32 -O coff ZarkCipher.rc
          ${ZK_WIN32_RESOURCE_OBJECT}
  WORKING_DIRECTORY ${ZK_WIN32_RESOURCE_DIR}
  DEPENDS ${ZK_WIN32_RESOURCE_DIR}/ZarkCipher.rc ${PROJECT_SOURCE_DIR}/src/platform/win32/native_host_ids.h
          ${zk_win32_resource_files}
  COMMENT "Compiling the DLL's window resources"
  VERBATIM)
set_source_files_properties(${ZK_WIN32_RESOURCE_OBJECT} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
