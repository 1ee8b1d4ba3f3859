include(GoogleTest)
find_package(GTest REQUIRED)

# Every test binary's main sets up the test environment itself (tests/support/test_main.cpp).
add_library(vaq_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
target_link_libraries(vaq_test_main PUBLIC GTest::gtest GTest::gmock PRIVATE vaq_warnings)
target_compile_definitions(vaq_test_main PRIVATE VAQ_TEST_SCRATCH_DIR="${CMAKE_BINARY_DIR}/test-scratch")

# vaq_test(NAME SOURCES ... [DEPS ...] [PREFIX p]): one GoogleTest binary; each case becomes
# a CTest test, its name after the prefix.
function(vaq_test name)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;DEPS" ${ARGN})
  # The suppressions are compiled into each binary: from a static library the linker would
  # leave them out, since the sanitizer's runtime has a definition of its own.
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/src/qt/tsan_suppressions.cpp
                 ${PROJECT_SOURCE_DIR}/src/qt/lsan_suppressions.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vaq_test_main vaq_warnings)
  target_compile_definitions(${name} PRIVATE
    VAQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VAQ_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_PREFIX}"
                       PROPERTIES TIMEOUT 600)
endfunction()

# vaq_fuzz_target(NAME SOURCES ... [DEPS ...]): a fuzz target, built in every build so that
# it cannot drift from the code it reads. With VAQ_SANITIZE=fuzzer (clang) it is a libFuzzer
# program; otherwise its main replays the files named on its command line.
function(vaq_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(VAQ_SANITIZE STREQUAL "fuzzer")
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vaq_warnings)
endfunction()
