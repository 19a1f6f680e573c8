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
