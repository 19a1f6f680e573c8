# cmake -DDLL=... -DOBJDUMP=... -P check_plugin_dll.cmake
# Fails unless the DLL imports only KERNEL32.dll and msvcrt.dll and exports
# exactly getModuleProperties and makeModule.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
list(SORT imports)
if(NOT imports STREQUAL "KERNEL32.dll;msvcrt.dll")
  message(FATAL_ERROR "${DLL} imports ${imports}; only KERNEL32.dll and msvcrt.dll are allowed")
endif()

# The name table follows "[Ordinal/Name Pointer] Table"; its lines read "[   0] name".
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at LESS 0)
  message(FATAL_ERROR "${DLL} has no export name table")
endif()
string(SUBSTRING "${dump}" ${at} -1 table)
string(FIND "${table}" "\n\n" table_end)
if(table_end GREATER 0)
  string(SUBSTRING "${table}" 0 ${table_end} table)
endif()
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" exports "${table}")
list(TRANSFORM exports REPLACE "\n\t\\[ *[0-9]+\\] " "")
list(SORT exports)
if(NOT exports STREQUAL "getModuleProperties;makeModule")
  message(FATAL_ERROR "${DLL} exports ${exports}; exactly getModuleProperties and makeModule expected")
endif()
message(STATUS "${DLL}: imports ${imports}, exports ${exports}")
