include(GoogleTest)
find_package(GTest REQUIRED)

# vaq_test(NAME SOURCES ... [DEPS ...]): one GoogleTest binary; each case becomes a CTest test.
function(vaq_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main vaq_warnings)
  target_compile_definitions(${name} PRIVATE
    VAQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VAQ_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${VAQ_TEST_ENV};${ARG_ENV}" TIMEOUT 600)
endfunction()
