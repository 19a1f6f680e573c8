# se_add_plugin(NAME GENERATION 1|2 SOURCES ...)
# A plug-in library as the host loads it: no "lib" prefix, only the two
# entry points exported, the framework of the given generation compiled in.
# For 32-bit Windows the toolchain file links the compiler runtime in, so the
# DLL imports only KERNEL32.dll and msvcrt.dll.
function(se_add_plugin name)
  cmake_parse_arguments(ARG "" "GENERATION" "SOURCES" ${ARGN})
  if(NOT ARG_GENERATION MATCHES "^[12]$")
    message(FATAL_ERROR "se_add_plugin(${name}): GENERATION must be 1 or 2")
  endif()
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE se_sdk2::gen${ARG_GENERATION})
  se_warnings(${name})
endfunction()

# se_add_dll_check(TEST_NAME PLUGIN_TARGET): on Windows, a test that the
# plug-in DLL stands alone (imports only KERNEL32.dll and msvcrt.dll) and
# exports exactly the two entry points.
function(se_add_dll_check test_name target)
  if(NOT WIN32)
    return()
  endif()
  add_test(NAME ${test_name}
           COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
                   -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_plugin_dll.cmake)
endfunction()
