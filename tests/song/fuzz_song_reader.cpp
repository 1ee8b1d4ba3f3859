// libFuzzer target: the song reader and the event walk over arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "song/exercise_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broken = vaq::song::testing::ExerciseReader(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "song reader property broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
