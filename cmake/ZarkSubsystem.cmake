# zk_subsystem(NAME <name> [DIR <dir>] [DEPS <targets...>])
# Builds every .cpp of src/<dir> (platform files of src/<dir>/posix, or of src/<dir>/win32 in
# the Windows build, too) into the static
# library zk_<name>. A folder without sources yet gives an interface library, so that
# dependents can name it before it is written.
function(zk_subsystem)
  cmake_parse_arguments(ARG "" "NAME;DIR" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${ARG_NAME})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${ARG_DIR}/*.cpp
       ${PROJECT_SOURCE_DIR}/src/${ARG_DIR}/${ZK_PLATFORM_DIR}/*.cpp)
  if(srcs)
    add_library(zk_${ARG_NAME} STATIC ${srcs})
    target_include_directories(zk_${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(zk_${ARG_NAME} PUBLIC ${ARG_DEPS})
  else()
    add_library(zk_${ARG_NAME} INTERFACE)
    target_include_directories(zk_${ARG_NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(zk_${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zk_test(<subsystem> [LIBS <targets...>])
# One GoogleTest binary per folder of tests/: tests/<subsystem>/*.cpp -> test_<subsystem>.
# tests/support/test_environment.cpp, linked into each, sets TMPDIR, the XDG folders and
# ZK_BUILD_DIR / ZK_TEST_DATA inside the build tree before any test runs.
function(zk_test SUB)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${SUB}/*.cpp)
  if(WIN32)
    # Tests that need what the cross build lacks (OpenSSL's oracle, POSIX programs).
    foreach(skip ${ZK_POSIX_ONLY_TESTS})
      list(REMOVE_ITEM srcs ${PROJECT_SOURCE_DIR}/tests/${skip})
    endforeach()
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${SUB} ${srcs} ${PROJECT_SOURCE_DIR}/tests/support/test_environment.cpp)
  target_compile_definitions(test_${SUB} PRIVATE ZK_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}"
                             ZK_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_include_directories(test_${SUB} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${SUB} PRIVATE ${ARG_LIBS} zk_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  if(WIN32)
    # Under Wine every process start costs most of a second: one test per binary, run by
    # scripts/wine_tests.sh (or ctest) with the emulator of the toolchain file.
    add_test(NAME test_${SUB} COMMAND test_${SUB} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  else()
    gtest_discover_tests(test_${SUB}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
endfunction()

# zk_embed(<out.inc> <input file>): writes the file's bytes as a comma-separated list of
# hexadecimal byte literals, for `static const unsigned char x[] = {\n#include "out.inc"\n};`.
# Runs at configure time and again whenever the input changes.
function(zk_embed OUT IN)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${IN})
  file(READ ${IN} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE ${OUT}.tmp "${bytes}\n")
  file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
endfunction()
