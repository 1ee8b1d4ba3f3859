// Where ReadSong takes its bytes from: an open file or a buffer in memory. Both know how
// many bytes remain, so that no declared size is believed beyond what the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vaq::song {

class SongFile {
 public:
  virtual ~SongFile() = default;
  // Reads up to n bytes; returns how many were read (fewer at the end of the file or on
  // a read error).
  virtual size_t Read(void* out, size_t n) = 0;
  // Bytes between the current position and the end of the file.
  virtual uint64_t Remaining() const = 0;
  // Why the file's bytes cannot be read at all; empty when they can.
  virtual std::string Problem() const { return {}; }
};

// A song in memory; the buffer must outlive the reader.
class MemorySongFile final : public SongFile {
 public:
  MemorySongFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit MemorySongFile(const std::vector<uint8_t>& bytes)
      : MemorySongFile(bytes.data(), bytes.size()) {}
  explicit MemorySongFile(std::vector<uint8_t>&&) = delete;  // would outlive its bytes
  size_t Read(void* out, size_t n) override;
  uint64_t Remaining() const override { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The most a stream of unknown size may hold: 64 MiB. A song is some kilobytes (its
// largest parts, 65535 instruments of at most 50 bytes, come to about 3 MiB); the bound is
// what keeps a stream that never ends (cat /dev/zero |) from taking all memory.
inline constexpr size_t kMaxStreamBytes = size_t{64} << 20;

// An open stdio file, read from its current position. The file stays the caller's.
// A stream whose size cannot be known (a pipe, a device) is read into memory first, up to
// limit bytes; a longer one holds nothing, and Problem() says "too large: more than
// <limit> bytes".
class StdioSongFile final : public SongFile {
 public:
  explicit StdioSongFile(std::FILE* file, size_t limit = kMaxStreamBytes);
  size_t Read(void* out, size_t n) override;
  uint64_t Remaining() const override { return remaining_; }
  std::string Problem() const override { return problem_; }

 private:
  std::FILE* file_;
  uint64_t remaining_ = 0;
  std::string problem_;
  std::string buffered_;  // the whole stream when it is not a regular file
  size_t buffered_pos_ = 0;
  bool use_buffer_ = false;
};

}  // namespace vaq::song
