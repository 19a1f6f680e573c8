# se_add_plugin(NAME GENERATION 1|2 SOURCES ...)
# A plug-in library as the host loads it: no "lib" prefix, only the two
# entry points exported, the framework of the given generation compiled in.
function(se_add_plugin name)
  cmake_parse_arguments(ARG "" "GENERATION" "SOURCES" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE se_sdk2_gen${ARG_GENERATION})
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
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_plugin_dll.cmake)
endfunction()
