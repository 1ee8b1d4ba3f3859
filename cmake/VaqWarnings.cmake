# Our own targets link vaq_warnings: warnings are errors on our code, not on third-party headers.
add_library(vaq_warnings INTERFACE)
target_compile_options(vaq_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror
  # g++ 12 at -O3 reports std::string appends as overlapping memcpy (GCC bug 105329).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)

# vaq_library(NAME SOURCES ... [DEPS ...]): one library per source folder.
function(vaq_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE vaq_warnings)
endfunction()
