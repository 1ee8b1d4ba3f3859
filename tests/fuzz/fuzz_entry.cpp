// libFuzzer entry of one fuzz target; VAQ_FUZZ_EXERCISE names its exercise.
#include <cstdio>
#include <cstdlib>

#include "fuzz/exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broken = VAQ_FUZZ_EXERCISE(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "property broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
