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

  // Writes to `fd`, which stays the caller's to close (after Close). A regular file gets
  // every byte through checked writes, its header filled in at the end; on a pipe or a
  // device, FLAC and the others stream as libsndfile streams them, and a WAV file's header
  // gives its sizes as unknown (0xFFFFFFFF), as streamed WAV does, every block going out as
  // soon as it is written. false with Error() ("cannot create: <reason>") when libsndfile
  // refuses the format, or "write failed: <reason>". A `title` (UTF-8) goes into the file's
  // tags (WAV INFO, FLAC and Ogg comments, ID3), except in WAV streamed to a pipe, which has
  // none.
  bool Open(int fd, SoundFormat format, int rate, const std::string& title = {});
  bool Write(const int16_t* frames, size_t count);
  // Completes the file; false with Error() ("write failed: <reason>") when any byte of it
  // could not be written.
  bool Close();
  const std::string& Error() const { return error_; }

 private:
  bool StreamWav(const int16_t* frames, size_t count);
  // libsndfile's virtual I/O over fd_ (user data: this writer).
  static int64_t FileLength(void* self);
  static int64_t Seek(int64_t offset, int whence, void* self);
  static int64_t Read(void* data, int64_t count, void* self);
  static int64_t WriteBytes(const void* data, int64_t count, void* self);
  static int64_t Tell(void* self);

  void* file_ = nullptr;  // SNDFILE*, unless a WAV file streams to a pipe
  int fd_ = -1;
  int64_t base_ = 0;  // where the file starts in fd_
  int io_error_ = 0;  // errno of the first write that failed
  bool streaming_ = false;
  std::vector<unsigned char> bytes_;
  std::string error_;
};

}  // namespace vaq::audio
