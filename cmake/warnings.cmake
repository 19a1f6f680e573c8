# Warning level for the project's own targets; -Werror in CI builds.
function(se_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Woverloaded-virtual)
  if(SE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
