// A whole offline rendering kept in memory, for the tests that compare samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/playback.h"
#include "engine/playback.h"

namespace vaq::audio::testing {

struct Rendered {
  RenderResult result;
  std::vector<int16_t> frames;  // left/right pairs
};

inline Rendered RenderAll(const std::string& path, const RenderSettings& settings) {
  Rendered r;
  r.result = engine::RenderSong(path, settings, [&](const int16_t* f, size_t n) {
    r.frames.insert(r.frames.end(), f, f + 2 * n);
    return true;
  });
  return r;
}

}  // namespace vaq::audio::testing
