# find_package(se_sdk2): the module framework for an author's own plug-ins.
#   se_sdk2::gen1, se_sdk2::gen2   the framework of either generation
#   se_add_plugin(NAME GENERATION 2 SOURCES ...)   a plug-in library
#   se_add_dll_check(TEST_NAME NAME)   on Windows, the self-containment test
#   SE_SDK2_TOOLCHAIN_FILE         the 32-bit Windows (MinGW-w64) toolchain
# The libraries are those of the platform being built; a prefix holds one set
# per platform that was installed into it.
set(_se_sdk2_platform ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
set(_se_sdk2_targets ${CMAKE_CURRENT_LIST_DIR}/se_sdk2Targets-${_se_sdk2_platform}.cmake)
if(NOT EXISTS ${_se_sdk2_targets})
  set(se_sdk2_FOUND FALSE)
  set(se_sdk2_NOT_FOUND_MESSAGE
      "this se_sdk2 package has no libraries for ${_se_sdk2_platform}; install them from a build for that platform")
  return()
endif()
if(NOT TARGET se_sdk2::gen2)
  include(${_se_sdk2_targets})
endif()
include(${CMAKE_CURRENT_LIST_DIR}/warnings.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/plugin.cmake)
set(SE_SDK2_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-i686.cmake)
