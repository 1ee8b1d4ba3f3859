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
  // Where a writer puts the data: the replacement's temporary (or the file itself), or the
  // stream.
  int Fd() const;
  // Whether the data goes to a file of its own, which may be read back before it takes its
  // place; not a stream.
  bool IsFile() const { return replacing_; }
  bool Write(std::string_view data, std::string* error);
  // Puts a replaced file in its place; for a stream, only reports a failed close.
  bool Finish(std::string* error);
  // How messages name the place: the path, or "standard output".
  std::string Name() const { return path_ == "-" ? "standard output" : path_; }

 private:
  std::string path_;
  platform::FileReplacement file_;
  bool replacing_ = false;
  int stream_fd_ = -1;  // standard output, a pipe or a device
  bool own_fd_ = false;
};

}  // namespace vaq::cli
