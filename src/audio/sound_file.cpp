/*
 * Writes 16-bit stereo frames to a descriptor by one of three routes, which Open picks from the
 * kind of descriptor and the format. A regular file goes through libsndfile with the callbacks
 * below, a WAV to anything else is written by hand, and other formats on a pipe use libsndfile's
 * own descriptor output. Write and Close follow the route that Open left in streaming_ and file_.
 * The first failure stays in io_error_ or error_, so Close still reports it after later calls.
 */
#include "audio/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/files.h"

namespace vaq::audio {
namespace {

// Appends the low `bytes` bytes of `value`, lowest first: 48000 (0xBB80) in four bytes gives 80 BB
// 00 00.
void PutLe(std::vector<unsigned char>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The header of 16-bit stereo PCM at `rate`, its sizes unknown, with the title in an INFO
// list as libsndfile writes it (the text, a NUL, padded to an even size).
std::vector<unsigned char> StreamedWavHeader(int rate, const std::string& title) {
  std::vector<unsigned char> h;
  // The size without a title: 12 bytes up to "WAVE", 24 for the format chunk and 8 for the data
  // chunk's head.
  h.reserve(44);
  const auto put = [&h](const char* tag) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<unsigned char>(tag[i]));
  };
  put("RIFF");
  PutLe(h, 0xFFFFFFFFu, 4);
  put("WAVE");
  put("fmt ");
  PutLe(h, 16, 4);
  PutLe(h, 1, 2);  // PCM
  PutLe(h, 2, 2);  // channels
  PutLe(h, static_cast<uint32_t>(rate), 4);
  PutLe(h, static_cast<uint32_t>(rate) * 4, 4);  // bytes per second
  PutLe(h, 4, 2);                                // bytes per frame
  PutLe(h, 16, 2);                               // bits per sample
  if (!title.empty()) {
    // Room for the text and at least one NUL, rounded to even: 3 bytes of title take 4, and 4 take
    // 6.
    const size_t text = (title.size() + 2) & ~size_t{1};
    put("LIST");
    // The 12 covers "INFO", "INAM" and the size field after it.
    PutLe(h, static_cast<uint32_t>(12 + text), 4);
    put("INFO");
    put("INAM");
    PutLe(h, static_cast<uint32_t>(text), 4);
    h.insert(h.end(), title.begin(), title.end());
    h.resize(h.size() + text - title.size(), 0);
  }
  put("data");
  PutLe(h, 0xFFFFFFFFu, 4);
  return h;
}

bool IsRegularFile(int fd) {
  struct stat st {};
  // A descriptor that fstat cannot examine counts as not regular, so Open streams to it.
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int LibraryFormat(SoundFormat format) {
  switch (format) {
    case SoundFormat::Flac:
      return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case SoundFormat::Vorbis:
      return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundFormat::Opus:
      return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case SoundFormat::Mp3:
      return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case SoundFormat::Wav:
      break;
  }
  // WAV shares this return with values outside the enum.
  return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
}

}  // namespace

const SoundFormatName kSoundFormats[5] = {{SoundFormat::Wav, "wav", "wav"},
                                          {SoundFormat::Flac, "flac", "flac"},
                                          {SoundFormat::Vorbis, "ogg", "ogg"},
                                          {SoundFormat::Opus, "opus", "opus"},
                                          {SoundFormat::Mp3, "mp3", "mp3"}};

bool CanWrite(SoundFormat format) {
  SF_INFO info{};
  // Opus and MP3 take only certain rates and 48000 is among them for both, so the answer depends
  // on the format alone.
  info.samplerate = 48000;
  info.channels = 2;
  info.format = LibraryFormat(format);
  return sf_format_check(&info) == SF_TRUE;
}

SoundFileWriter::SoundFileWriter() = default;

SoundFileWriter::~SoundFileWriter() {
  // A failure here has nowhere to be reported; call Close first to learn of it.
  if (file_) sf_close(static_cast<SNDFILE*>(file_));
}

// libsndfile writes a file through these, so that every byte it gives is checked: some of
// its encoders (MP3) go on after a short write without saying so. Offsets count from where
// the descriptor stood when the file was opened.
sf_count_t SoundFileWriter::FileLength(void* self) {
  auto* w = static_cast<SoundFileWriter*>(self);
  struct stat st {};
  if (::fstat(w->fd_, &st) != 0) return -1;
  // With base_ at 100 and 150 bytes in the file, the length is 50; a file that ends before base_
  // gives 0, not a negative length.
  return std::max<sf_count_t>(0, st.st_size - w->base_);
}

sf_count_t SoundFileWriter::Seek(sf_count_t offset, int whence, void* self) {
  auto* w = static_cast<SoundFileWriter*>(self);
  // Only an absolute offset needs shifting: with base_ at 100, a seek to 44 goes to 144 and
  // returns 44.
  if (whence == SEEK_SET) offset += w->base_;
  const off_t at = ::lseek(w->fd_, offset, whence);
  return at < 0 ? -1 : at - w->base_;
}

sf_count_t SoundFileWriter::Read(void* data, sf_count_t count, void* self) {
  auto* w = static_cast<SoundFileWriter*>(self);
  ssize_t n;
  do {
    n = ::read(w->fd_, data, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  // A read error looks like the end of the file to libsndfile.
  return n < 0 ? 0 : n;
}

sf_count_t SoundFileWriter::WriteBytes(const void* data, sf_count_t count, void* self) {
  auto* w = static_cast<SoundFileWriter*>(self);
  // After one failure nothing more reaches the descriptor, so no later bytes land behind a gap,
  // and the first errno is kept.
  if (w->io_error_ == 0 &&
      platform::WriteAll(
          w->fd_, std::string_view(static_cast<const char*>(data), static_cast<size_t>(count)))) {
    return count;
  }
  if (w->io_error_ == 0) w->io_error_ = errno ? errno : EIO;
  return 0;
}

sf_count_t SoundFileWriter::Tell(void* self) {
  auto* w = static_cast<SoundFileWriter*>(self);
  const off_t at = ::lseek(w->fd_, 0, SEEK_CUR);
  return at < 0 ? -1 : at - w->base_;
}

bool SoundFileWriter::Open(int fd, SoundFormat format, int rate, const std::string& title) {
  fd_ = fd;
  const bool regular = IsRegularFile(fd);
  if (!regular && format == SoundFormat::Wav) {
    // file_ stays null on this route, which is why Write tests streaming_ first.
    streaming_ = true;
    bytes_ = StreamedWavHeader(rate, title);
    if (platform::WriteAll(
            fd_, std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size())))
      return true;
    error_ = std::string("write failed: ") + std::strerror(errno);
    return false;
  }
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = LibraryFormat(format);
  // Cleared so that an errno left by an earlier call is not taken for this one's.
  errno = 0;
  SNDFILE* file = nullptr;
  if (regular) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    base_ = at < 0 ? 0 : at;
    SF_VIRTUAL_IO io{&FileLength, &Seek, &Read, &WriteBytes, &Tell};
    file = sf_open_virtual(&io, SFM_WRITE, &info, this);
  } else {
    // A pipe or a device: libsndfile writes it as a stream (no header filled in at the end).
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  }
  // io_error_ counts even when a handle came back, since an encoder may carry on after its header
  // failed to write.
  if (!file || io_error_) {
    // Writing the header failed, or libsndfile refused the format; its own texts
    // ("System error : ...") are not ours.
    const int err = io_error_ ? io_error_ : errno;
    error_ = io_error_ || sf_error(nullptr) == SF_ERR_SYSTEM
                 ? std::string("write failed: ") + std::strerror(err ? err : EIO)
                 : std::string("cannot create: ") + sf_strerror(nullptr);
    // Closing may call WriteBytes again, which writes nothing once io_error_ is set.
    if (file) sf_close(file);
    return false;
  }
  file_ = file;
  // Set before any frames, for formats that put their tags ahead of the sound; a refused title
  // does not fail Open.
  if (!title.empty()) sf_set_string(file, SF_STR_TITLE, title.c_str());
  return true;
}

bool SoundFileWriter::StreamWav(const int16_t* frames, size_t count) {
  // Clearing keeps the capacity, so blocks of a similar size reuse the same memory.
  bytes_.clear();
  // The cast to 16 bits keeps the sign from spreading: -2 becomes 0xFFFE and goes out as FE FF.
  for (size_t i = 0; i < 2 * count; ++i) PutLe(bytes_, static_cast<uint16_t>(frames[i]), 2);
  if (platform::WriteAll(
          fd_, std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size())))
    return true;
  error_ = std::string("write failed: ") + std::strerror(errno);
  return false;
}

bool SoundFileWriter::Write(const int16_t* frames, size_t count) {
  // A failed block may have gone out in part, so later ones are refused rather than appended out
  // of step.
  if (streaming_) return error_.empty() && StreamWav(frames, count);
  auto* file = static_cast<SNDFILE*>(file_);
  if (!file) return false;
  errno = 0;
  const bool whole = sf_writef_short(file, frames, static_cast<sf_count_t>(count)) ==
                     static_cast<sf_count_t>(count);
  // A stream's failed write shows only in the file's error state.
  if (!whole || io_error_ || sf_error(file) == SF_ERR_SYSTEM) {
    const int err = io_error_ ? io_error_ : errno;
    error_ = std::string("write failed: ") + std::strerror(err ? err : EIO);
    return false;
  }
  return true;
}

bool SoundFileWriter::Close() {
  auto* file = static_cast<SNDFILE*>(file_);
  // Reached when streaming, after a failed Open or on a second Close: there is nothing to finish,
  // and the stored error gives the answer.
  if (!file) return error_.empty();
  // Cleared before sf_close so that the destructor cannot close the handle again.
  file_ = nullptr;
  errno = 0;
  if (sf_close(file) != 0 && error_.empty()) {
    error_ = std::string("write failed: ") + std::strerror(errno ? errno : EIO);
  }
  // Catches a failed write that sf_close itself did not report.
  if (io_error_ && error_.empty())
    error_ = std::string("write failed: ") + std::strerror(io_error_);
  return error_.empty();
}

}  // namespace vaq::audio
