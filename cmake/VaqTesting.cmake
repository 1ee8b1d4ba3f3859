include(GoogleTest)
find_package(GTest REQUIRED)

# Every test binary's main (vaq_test_main, tests/support) sets up the test environment itself.

# The CTest labels, one per test, so that a part of the suite runs alone (ctest -L unit):
#   unit          no real time, display, server or program of ours: the whole label in seconds
#   cli           runs the built programs (vaq, vaqplay) as a user does, some in a terminal
#   window        Qt widgets, an X server or the desktop's bus
#   sound-server  plays through a real PulseAudio or PipeWire server
#   slow          whole playbacks, real time, the install and the package: seconds each
#   stress        many threads or many repetitions against each other
set(VAQ_TEST_LABELS unit cli window sound-server slow stress)

# vaq_test_label(LABEL TEST...): labels tests that are not made by vaq_test.
function(vaq_test_label label)
  if(NOT label IN_LIST VAQ_TEST_LABELS)
    message(FATAL_ERROR "vaq_test_label: '${label}' is none of ${VAQ_TEST_LABELS}")
  endif()
  set_tests_properties(${ARGN} PROPERTIES LABELS ${label})
endfunction()

# vaq_test(NAME LABEL label SOURCES ... [DEPS ...]): one GoogleTest binary; each case becomes
# a CTest test with the label.
function(vaq_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL IN_LIST VAQ_TEST_LABELS)
    message(FATAL_ERROR "vaq_test(${name}): LABEL '${ARG_LABEL}' is none of ${VAQ_TEST_LABELS}")
  endif()
  # The suppressions are compiled into each binary: from a static library the linker would
  # leave them out, since the sanitizer's runtime has a definition of its own.
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/src/qt/tsan_suppressions.cpp
                 ${PROJECT_SOURCE_DIR}/src/qt/lsan_suppressions.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vaq_test_main vaq_warnings)
  target_compile_definitions(${name} PRIVATE
    VAQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VAQ_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 600 LABELS ${ARG_LABEL})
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
