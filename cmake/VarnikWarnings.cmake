# Compiler settings every target of ours links against: warnings, and the sanitizers of this build.
add_library(varnik_build_flags INTERFACE)
target_compile_options(varnik_build_flags INTERFACE
  "$<$<COMPILE_LANGUAGE:CXX>:-Wall;-Wextra;-Wshadow;-Wconversion;-Wsign-conversion>")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 at -O3 reports overlapping copies inside libstdc++'s std::string concatenation that
  # cannot happen (GCC bug 105651).
  target_compile_options(varnik_build_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
if(MINGW)
  # MinGW's GCC 12 at -O3 reports std::string members of aggregate test tables as maybe
  # uninitialized, and std::vector's growth inside libstdc++ as out of bounds, where the same code
  # passes the Linux builds' checks; those keep the warnings.
  target_compile_options(varnik_build_flags INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized;-Wno-array-bounds;-Wno-stringop-overflow;-Wno-stringop-overread>)
endif()
if(VARNIK_WERROR)
  target_compile_options(varnik_build_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()

if(VARNIK_SANITIZE)
  set(_varnik_san -fsanitize=${VARNIK_SANITIZE} -fno-omit-frame-pointer)
  if(VARNIK_SANITIZE MATCHES "undefined")
    # No dynamic-type check: the editor helper runs a web engine whose code, built without it,
    # binds to our instrumented copies of standard-library templates and fails the check falsely.
    list(APPEND _varnik_san -fno-sanitize-recover=all -fno-sanitize=vptr)
  endif()
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${_varnik_san}>")
  add_link_options(${_varnik_san})
  if(VARNIK_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC warns that ThreadSanitizer does not model the fences inside Asio; that is Asio's affair.
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-tsan>)
  endif()
endif()

if(VARNIK_FUZZ)
  # Without the function-type check: clang 14 cannot emit it for coroutines built with coverage
  # ("Cannot represent a difference across sections").
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:CXX>:-fsanitize=fuzzer-no-link,address,undefined;-fno-sanitize=function;-fno-omit-frame-pointer>")
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds a library of ours with the project's flags; sources are the remaining arguments.
function(varnik_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PRIVATE varnik_build_flags)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
