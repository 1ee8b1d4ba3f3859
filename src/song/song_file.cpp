/*
 * Supplies song bytes from memory or from a stdio file. A regular file is read directly, with its
 * remaining size taken from fstat; another stream is buffered whole in the constructor, so that
 * Remaining is exact before parsing starts.
 */
#include "song/song_file.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/files.h"

namespace vaq::song {

size_t MemorySongFile::Read(void* out, size_t n) {
  const size_t count = n < size_ - pos_ ? n : size_ - pos_;
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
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
  // A pipe or a device: its size is what arrives, so read it all first (up to the limit).
  use_buffer_ = true;
  platform::ReadAtMost(file_, limit, buffered_, &problem_);
  remaining_ = buffered_.size();
}

size_t StdioSongFile::Read(void* out, size_t n) {
  size_t count;
  if (use_buffer_) {
    count = n < buffered_.size() - buffered_pos_ ? n : buffered_.size() - buffered_pos_;
    if (count) std::memcpy(out, buffered_.data() + buffered_pos_, count);
    buffered_pos_ += count;
  } else {
    count = std::fread(out, 1, n, file_);
  }
  // Stops at 0 instead of wrapping if a regular file has grown since its size was taken.
  remaining_ = count < remaining_ ? remaining_ - count : 0;
  return count;
}

}  // namespace vaq::song
