#include "song/song_file.h"

#include <sys/stat.h>

#include <cstring>

namespace vaq::song {

size_t MemorySongFile::Read(void* out, size_t n) {
  const size_t count = n < size_ - pos_ ? n : size_ - pos_;
  if (count) std::memcpy(out, data_ + pos_, count);
  pos_ += count;
  return count;
}

StdioSongFile::StdioSongFile(std::FILE* file, uint64_t limit) : file_(file) {
  struct stat st {};
  const long pos = std::ftell(file_);
  if (fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode) && pos >= 0) {
    const auto size = static_cast<uint64_t>(st.st_size);
    const auto at = static_cast<uint64_t>(pos);
    remaining_ = size > at ? size - at : 0;
    return;
  }
  // A pipe or a device: its size is what arrives, so read it all first, asking for at
  // most one byte past the limit, enough to know it is longer.
  useBuffer_ = true;
  uint8_t chunk[65536];
  while (buffered_.size() <= limit) {
    const uint64_t left = limit - buffered_.size();
    const size_t want = left < sizeof chunk ? static_cast<size_t>(left) + 1 : sizeof chunk;
    const size_t got = std::fread(chunk, 1, want, file_);
    if (got == 0) break;
    buffered_.insert(buffered_.end(), chunk, chunk + got);
  }
  if (buffered_.size() > limit) {
    std::vector<uint8_t>().swap(buffered_);
    problem_ = "too large: more than " + std::to_string(limit) + " bytes";
  }
  remaining_ = buffered_.size();
}

size_t StdioSongFile::Read(void* out, size_t n) {
  size_t count;
  if (useBuffer_) {
    count = n < buffered_.size() - bufferedPos_ ? n : buffered_.size() - bufferedPos_;
    if (count) std::memcpy(out, buffered_.data() + bufferedPos_, count);
    bufferedPos_ += count;
  } else {
    count = std::fread(out, 1, n, file_);
  }
  remaining_ = count < remaining_ ? remaining_ - count : 0;
  return count;
}

}  // namespace vaq::song
