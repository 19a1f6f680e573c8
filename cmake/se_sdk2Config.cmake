# find_package(se_sdk2): the module framework for an author's own plug-ins.
#   se_sdk2::gen1, se_sdk2::gen2   the framework of either generation
#   se_add_plugin(NAME GENERATION 2 SOURCES ...)   a plug-in library
#   se_add_dll_check(TEST_NAME NAME)   on Windows, the self-containment test
#   SE_SDK2_TOOLCHAIN_FILE         the 32-bit Windows (MinGW-w64) toolchain
# The libraries are those of the platform being built; a prefix holds one set
# per platform that was installed into it, optimised (from a Release build of
# the framework) and checked (from a Debug build: contract checks report on
# stderr). A Debug build of the consumer links the checked set where it is
# installed; every other build type the optimised one. A consumer configured
# without CMAKE_BUILD_TYPE builds Release.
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
  foreach(_se_sdk2_target se_sdk2::gen1 se_sdk2::gen2)
    set_target_properties(${_se_sdk2_target} PROPERTIES
      MAP_IMPORTED_CONFIG_DEBUG "Debug;Release"
      MAP_IMPORTED_CONFIG_RELEASE "Release;Debug"
      MAP_IMPORTED_CONFIG_RELWITHDEBINFO "Release;Debug"
      MAP_IMPORTED_CONFIG_MINSIZEREL "Release;Debug")
  endforeach()
endif()
get_property(_se_sdk2_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(NOT _se_sdk2_multi_config AND NOT CMAKE_BUILD_TYPE)
  message(STATUS "se_sdk2: no CMAKE_BUILD_TYPE given; building Release (optimised)")
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Debug (the checked framework), Release, RelWithDebInfo or MinSizeRel" FORCE)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/warnings.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/plugin.cmake)
set(SE_SDK2_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-i686.cmake)
