# cmake -DNM=... -DDLLTOOL=... -DDEF=ZarkCipher.def -DOBJECTS="a.obj;b.obj" -DOUT=ZarkCipher.lib
#       -DDECORATED=ZarkCipher-stdcall.def -P ZarkImportLibrary.cmake
#
# Writes the import library of ZarkCipher.dll for hosts that link against it. The DLL exports
# the undecorated names of its __stdcall functions (ShowProg), but a C or C++ host compiled
# against zark.h refers to the decorated symbol (_ShowProg@8), so the import library must map
# each decorated symbol to the undecorated name: a .def of decorated names given to dlltool
# with --kill-at. The argument sizes (@N) come from the export objects themselves.
execute_process(COMMAND ${NM} --defined-only ${OBJECTS} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on the export objects")
endif()
file(STRINGS ${DEF} def_lines)
set(decorated "LIBRARY ZarkCipher.dll\nEXPORTS\n")
set(in_exports FALSE)
foreach(line IN LISTS def_lines)
  string(STRIP "${line}" name)
  if(name STREQUAL "EXPORTS")
    set(in_exports TRUE)
    continue()
  endif()
  if(NOT in_exports OR name STREQUAL "" OR name MATCHES "^;")
    continue()
  endif()
  string(REGEX MATCH " T _${name}@([0-9]+)\n" found "${symbols}")
  if(NOT found)
    message(FATAL_ERROR "${name} of ${DEF} is not a __stdcall function of the export objects")
  endif()
  string(APPEND decorated "  ${name}@${CMAKE_MATCH_1}\n")
endforeach()
file(WRITE ${DECORATED} "${decorated}")
execute_process(COMMAND ${DLLTOOL} --input-def ${DECORATED} --dllname ZarkCipher.dll --kill-at
                        --output-lib ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dlltool could not write ${OUT}")
endif()
