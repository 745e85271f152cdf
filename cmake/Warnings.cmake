option(KAVROLT_WERROR "Treat compiler warnings as errors" OFF)

function(kavrolt_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  if(KAVROLT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
