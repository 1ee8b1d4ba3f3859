// Stereo 16-bit sample-rate conversion from the chip's native rate to an output rate,
// through libsoxr. Rates less than half a hertz apart (the native rate and its whole-number
// form) pass the samples through untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct soxr;

namespace vaq::audio {

class Resampler {
 public:
  // Supplies input on demand: points *data at up to `requested` interleaved frames and
  // returns how many there are.
  using Source = size_t (*)(void* user, const int16_t** data, size_t requested);

  Resampler(double inputRate, double outputRate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Empty when the resampler works; otherwise what libsoxr said.
  const std::string& Error() const { return error_; }
  bool PassThrough() const { return soxr_ == nullptr && error_.empty(); }

  // Push mode: consumes up to `frames` input frames (*used says how many) and returns the
  // number of output frames written, at most `capacity`.
  size_t Process(const int16_t* in, size_t frames, size_t* used, int16_t* out, size_t capacity);
  // End of input: writes what the filter still holds; returns frames written.
  size_t Flush(int16_t* out, size_t capacity);

  // Pull mode: `Pull` fills exactly `frames` output frames, asking `source` for input in
  // pieces of at most `maxChunk` frames.
  void SetSource(Source source, void* user, size_t maxChunk);
  size_t Pull(int16_t* out, size_t frames);

 private:
  soxr* soxr_ = nullptr;
  std::string error_;
  Source source_ = nullptr;
  void* source_user_ = nullptr;
};

}  // namespace vaq::audio
