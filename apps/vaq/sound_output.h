// Where a command's sound data goes. A regular file, new or existing, is written beside its
// place and renamed over it only once complete, so that a failure (a full disk) leaves the
// old file as it was and no temporary behind. Standard output ("-"), pipes and devices are
// written as streams. A terminal is refused: sound data would only garble it.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace vaq::cli {

class SoundOutput {
 public:
  SoundOutput() = default;
  ~SoundOutput();
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  // False with *error when the place cannot take the data.
  bool Open(const std::string& path, std::string* error);
  // The path for a writer that opens the file itself ("-" for standard output).
  const std::string& WritePath() const;
  // The descriptor of a stream (standard output, a pipe, a device), or -1 for a file.
  int StreamFd() const { return replacing_ ? -1 : streamFd_; }
  bool Write(std::string_view data, std::string* error);
  // Puts a replaced file in its place; for a stream, only reports a failed close.
  bool Finish(std::string* error);
  // How messages name the place: the path, or "standard output".
  std::string Name() const { return path_ == "-" ? "standard output" : path_; }

 private:
  std::string path_;
  platform::FileReplacement file_;
  bool replacing_ = false;
  int streamFd_ = -1;  // standard output, a pipe or a device
  bool ownFd_ = false;
};

}  // namespace vaq::cli
