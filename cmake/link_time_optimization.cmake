# The host's own per-block code (engine, patch renderer, se_host) is many
# small calls across files: the pin buffers' guards, the input schedule, the
# output meter. Native release builds optimise it across files, which takes
# about a sixth off the host's own time in a busy render. The plug-ins are
# built as before: their code stays that of the shipped DLLs.
include(CheckIPOSupported)
if(NOT CMAKE_CROSSCOMPILING)
  check_ipo_supported(RESULT SE_IPO_SUPPORTED OUTPUT se_ipo_output LANGUAGES CXX)
endif()

function(se_link_time_optimized target)
  if(SE_IPO_SUPPORTED)
    set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
  endif()
endfunction()
