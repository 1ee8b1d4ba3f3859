#include "audio/sound_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vaq::audio {

// The whole file in memory, for standard output: libsndfile seeks back to fill in the header.
struct SoundFileWriter::Memory {
  std::vector<unsigned char> bytes;
  sf_count_t pos = 0;

  static sf_count_t Length(void* self) { return static_cast<sf_count_t>(Of(self).bytes.size()); }
  static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
    Memory& m = Of(self);
    const sf_count_t base = whence == SEEK_CUR ? m.pos : whence == SEEK_END ? Length(self) : 0;
    m.pos = std::max<sf_count_t>(0, base + offset);
    return m.pos;
  }
  static sf_count_t Read(void* out, sf_count_t n, void* self) {
    Memory& m = Of(self);
    const sf_count_t avail = std::max<sf_count_t>(0, Length(self) - m.pos);
    const sf_count_t k = std::min(n, avail);
    std::memcpy(out, m.bytes.data() + m.pos, static_cast<size_t>(k));
    m.pos += k;
    return k;
  }
  static sf_count_t Write(const void* in, sf_count_t n, void* self) {
    Memory& m = Of(self);
    const auto end = static_cast<size_t>(m.pos + n);
    if (end > m.bytes.size()) m.bytes.resize(end);
    std::memcpy(m.bytes.data() + m.pos, in, static_cast<size_t>(n));
    m.pos += n;
    return n;
  }
  static sf_count_t Tell(void* self) { return Of(self).pos; }
  static Memory& Of(void* self) { return *static_cast<Memory*>(self); }
};

SoundFileWriter::SoundFileWriter() = default;

SoundFileWriter::~SoundFileWriter() {
  if (file_) sf_close(static_cast<SNDFILE*>(file_));
}

bool SoundFileWriter::Open(const std::string& path, SoundFormat format, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = (format == SoundFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
  SNDFILE* file = nullptr;
  if (path == "-") {
    static SF_VIRTUAL_IO io = {&Memory::Length, &Memory::Seek, &Memory::Read, &Memory::Write,
                               &Memory::Tell};
    memory_ = std::make_unique<Memory>();
    file = sf_open_virtual(&io, SFM_WRITE, &info, memory_.get());
  } else {
    file = sf_open(path.c_str(), SFM_WRITE, &info);
  }
  if (!file) {
    error_ = sf_strerror(nullptr);
    memory_.reset();
    return false;
  }
  file_ = file;
  return true;
}

bool SoundFileWriter::Write(const int16_t* frames, size_t count) {
  auto* file = static_cast<SNDFILE*>(file_);
  if (!file) return false;
  if (sf_writef_short(file, frames, static_cast<sf_count_t>(count)) != static_cast<sf_count_t>(count)) {
    error_ = sf_strerror(file);
    return false;
  }
  return true;
}

bool SoundFileWriter::Close() {
  auto* file = static_cast<SNDFILE*>(file_);
  if (!file) return error_.empty();
  file_ = nullptr;
  if (sf_close(file) != 0) {
    error_ = sf_strerror(nullptr);
    return false;
  }
  if (memory_) {
    const unsigned char* p = memory_->bytes.data();
    size_t left = memory_->bytes.size();
    while (left > 0) {
      const ssize_t n = ::write(STDOUT_FILENO, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = std::strerror(errno);
        return false;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    memory_.reset();
  }
  return error_.empty();
}

}  // namespace vaq::audio
