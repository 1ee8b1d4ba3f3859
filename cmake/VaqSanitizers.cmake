# Sanitizer builds apply to everything built here, our code and the test framework alike.
if(VAQ_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VAQ_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VAQ_SANITIZE STREQUAL "fuzzer")
  # The fuzz build: libFuzzer's coverage in every library, address + undefined, and the first
  # report ends the run so that the fuzzer keeps the input.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VAQ_SANITIZE=fuzzer needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT VAQ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VAQ_SANITIZE must be '', 'address', 'thread' or 'fuzzer', not '${VAQ_SANITIZE}'")
endif()
