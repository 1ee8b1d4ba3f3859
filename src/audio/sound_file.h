// Writing rendered sound to a file through libsndfile (WAV and FLAC as 16-bit stereo, and
// Ogg Vorbis, Ogg Opus and MP3 where this libsndfile writes them), or to standard output as
// it is rendered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vaq::audio {

enum class SoundFormat { Wav, Flac, Vorbis, Opus, Mp3 };

struct SoundFormatName {
  SoundFormat format;
  const char* name;       // as --format takes it
  const char* extension;  // of the file's name, without the dot
};
// Every format this program knows, WAV first.
extern const SoundFormatName kSoundFormats[5];
// Whether the libsndfile this program runs with writes `format`.
bool CanWrite(SoundFormat format);

class SoundFileWriter {
 public:
  SoundFileWriter();
  ~SoundFileWriter();
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  // `path` "-" writes to standard output. There, when it is a file, the header is filled
  // in at the end as for any file; on a pipe, FLAC streams as it is, and a WAV file's
  // header gives its sizes as unknown (0xFFFFFFFF), as streamed WAV does, and every block
  // goes out as soon as it is written. false with Error() ("cannot create: <reason>") when
  // the file cannot be created. A `title` (UTF-8) goes into the file's tags (WAV INFO,
  // FLAC and Ogg comments, ID3), except in WAV streamed to a pipe, which has none.
  bool Open(const std::string& path, SoundFormat format, int rate, const std::string& title = {});
  // The same onto a descriptor the caller keeps open (standard output, a pipe, a device). A
  // format that libsndfile cannot write to a pipe is refused in our own words.
  bool OpenStream(int fd, SoundFormat format, int rate, const std::string& title = {});
  bool Write(const int16_t* frames, size_t count);
  // Completes the file; false with Error() ("write failed: <reason>") when writing failed.
  bool Close();
  const std::string& Error() const { return error_; }

 private:
  bool StreamWav(const int16_t* frames, size_t count);

  void* file_ = nullptr;  // SNDFILE*, unless a WAV file streams to a pipe
  int fd_ = -1;  // the file's descriptor, which libsndfile leaves open
  bool streaming_ = false;
  int streamFd_ = -1;  // where a streamed WAV file goes
  std::vector<unsigned char> bytes_;
  std::string error_;
};

}  // namespace vaq::audio
