/*
 * Converts interleaved stereo frames through one soxr handle, or copies them when that handle is
 * null. The constructor settles which, and the later calls test nothing but the handle. A failed
 * creation leaves it null too, so Error() is what tells failure from pass-through.
 */
#include "audio/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vaq::audio {

Resampler::Resampler(double inputRate, double outputRate) {
  // The native rate is not a whole number; a device or file at 49716 Hz takes it as it is.
  if (std::fabs(inputRate - outputRate) < 0.5) return;
  // Integer in and out, no dither: the same input always gives the same bytes.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  soxr_io_spec_t spec = io;
  spec.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t err = nullptr;
  soxr_ = soxr_create(inputRate, outputRate, 2, &err, &spec, &quality, nullptr);
  if (err) {
    error_ = err;
    soxr_delete(soxr_);
    soxr_ = nullptr;
  }
}

Resampler::~Resampler() { soxr_delete(soxr_); }

size_t Resampler::Process(const int16_t* in, size_t frames, size_t* used, int16_t* out,
                          size_t capacity) {
  if (!soxr_) {
    // One frame out for each frame in, so the smaller count bounds both: 1024 frames into room for
    // 600 uses 600.
    const size_t n = std::min(frames, capacity);
    std::memcpy(out, in, n * 2 * sizeof(int16_t));
    *used = n;
    return n;
  }
  size_t done = 0;
  soxr_process(soxr_, in, frames, used, out, capacity, &done);
  return done;
}

size_t Resampler::Flush(int16_t* out, size_t capacity) {
  if (!soxr_) return 0;
  size_t done = 0;
  // The null input tells soxr that no more will come; call again until 0 comes back.
  soxr_process(soxr_, nullptr, 0, nullptr, out, capacity, &done);
  return done;
}

void Resampler::SetSource(Source source, void* user, size_t maxChunk) {
  source_ = source;
  source_user_ = user;
  if (soxr_) {
    // soxr holds `this` and calls back during Pull, so the source has to be set before the first
    // Pull.
    soxr_set_input_fn(
        soxr_,
        [](void* self, soxr_in_t* data, size_t requested) -> size_t {
          auto* r = static_cast<Resampler*>(self);
          const int16_t* frames = nullptr;
          const size_t n = r->source_(r->source_user_, &frames, requested);
          *data = frames;
          return n;
        },
        this, maxChunk);
  }
}

size_t Resampler::Pull(int16_t* out, size_t frames) {
  if (soxr_) return soxr_output(soxr_, out, frames);
  size_t done = 0;
  while (done < frames) {
    const int16_t* data = nullptr;
    const size_t n = source_(source_user_, &data, frames - done);
    // An empty answer from the source ends the loop, and the caller gets a short count.
    if (n == 0) break;
    std::memcpy(out + done * 2, data, n * 2 * sizeof(int16_t));
    done += n;
  }
  return done;
}

}  // namespace vaq::audio
