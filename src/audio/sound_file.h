// Writing rendered sound to a WAV or FLAC file (16-bit stereo) through libsndfile, or to
// standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vaq::audio {

enum class SoundFormat { Wav, Flac };

class SoundFileWriter {
 public:
  SoundFileWriter();
  ~SoundFileWriter();
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  // `path` "-" writes to standard output (the whole file when Close runs, so that its header
  // holds the right sizes). false with Error() set when the file cannot be created.
  bool Open(const std::string& path, SoundFormat format, int rate);
  bool Write(const int16_t* frames, size_t count);
  // Completes the file; false with Error() when writing failed.
  bool Close();
  const std::string& Error() const { return error_; }

  struct Memory;

 private:
  void* file_ = nullptr;  // SNDFILE*
  std::unique_ptr<Memory> memory_;
  std::string error_;
};

}  // namespace vaq::audio
