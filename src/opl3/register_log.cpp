/*
 * Turns the text of a register log into a list of stamped writes and plays that list into a chip.
 * Loading reads the file into one string and passes it to the parser, which takes it line by line
 * and stops at the first fault. The parser accepts only stamps that never go backwards and lie
 * below the frame count. Rendering relies on that order, since the cursor looks at just the next
 * unapplied write.
 */
#include "opl3/register_log.h"

#include "opl3/stamped_writes.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "platform/files.h"

namespace vaq::opl3 {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A carriage return is dropped here too, so files with CRLF line ends parse alike.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The fields are views into the caller's text and last only as long as it does.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The whole field must be digits of the base: "12x" stops at the x and fails, as does a value too
// large for T.
template <typename T>
bool Number(std::string_view s, int base, T& value) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

Status ParseRegisterLog(const std::string& text, RegisterLog& log) {
  log = RegisterLog{};
  bool ended = false;
  size_t lineNo = 0;
  size_t pos = 0;
  // Captures lineNo by reference, so a failure carries the line reached when it is called.
  auto fail = [&](std::string message) { return Status::Failure(std::move(message), lineNo); };
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string_view line = Trim(std::string_view(text).substr(pos, eol - pos));
    pos = eol + 1;
    ++lineNo;
    if (line.empty() || line.front() == '#') continue;
    if (ended) return fail("text after the 'end' line");
    // The line is trimmed and not empty, so there is at least one field and f[0] exists.
    const auto f = Fields(line);
    if (f[0] == "end") {
      if (f.size() != 2 || !Number(f[1], 10, log.frames)) return fail("expected 'end <frames>'");
      for (const LoggedWrite& w : log.writes) {
        if (w.sample >= log.frames) return fail("a write is stamped at or after the end");
      }
      ended = true;
      continue;
    }
    uint64_t sample = 0;
    unsigned array = 0, reg = 0, value = 0;
    if (f.size() != 4) return fail("expected '<sample> <array> <reg> <value>'");
    if (!Number(f[0], 10, sample)) return fail("bad sample index '" + std::string(f[0]) + "'");
    if (!Number(f[1], 10, array) || array > 1) return fail("array must be 0 or 1");
    if (f[2].size() != 2 || !Number(f[2], 16, reg)) return fail("register must be two hex digits");
    if (f[3].size() != 2 || !Number(f[3], 16, value)) return fail("value must be two hex digits");
    if (!log.writes.empty() && sample < log.writes.back().sample)
      return fail("sample index goes backwards");
    // Two hex digits keep reg and value within 0xFF, so the casts lose nothing: array 1 with
    // register 05 gives 0x105.
    log.writes.push_back(
        LoggedWrite{sample, static_cast<uint16_t>(array << 8 | reg), static_cast<uint8_t>(value)});
  }
  if (!ended) {
    lineNo = 0;
    return fail("no 'end <frames>' line");
  }
  return {};
}

Status LoadRegisterLog(const std::string& path, RegisterLog& log) {
  std::string reason;
  const platform::FilePtr file = platform::OpenForRead(path, &reason);
  if (!file) return Status::Failure(reason);
  std::string text;
  if (!platform::ReadAtMost(file.get(), platform::kMaxWholeFileBytes, text, &reason))
    return Status::Failure(reason);
  if (std::ferror(file.get())) return Status::Failure("read failed");
  return ParseRegisterLog(text, log);
}

// Advances the cursor's own next_, so the position carries over between Render calls. ApplyFirst
// needs a write left, which a non-null FirstStamp tells.
struct RegisterLogCursor::LogReader {
  RegisterLogCursor& cursor;
  const uint64_t* FirstStamp() const {
    return cursor.next_ < cursor.log_.writes.size() ? &cursor.log_.writes[cursor.next_].sample
                                                    : nullptr;
  }
  void ApplyFirst(Chip& chip) {
    const LoggedWrite& first = cursor.log_.writes[cursor.next_++];
    chip.Write(first.reg, first.value);
  }
};

size_t RegisterLogCursor::Render(Chip& chip, int16_t* out, size_t maxFrames) {
  // The minimum is taken in 64 bits before narrowing. With 100 frames in the log and 64 done, a
  // request for 64 yields 36.
  const auto count = static_cast<size_t>(std::min<uint64_t>(maxFrames, log_.frames - frame_));
  LogReader due{*this};
  RenderStamped(chip, due, frame_, out, count);
  return count;
}

void RenderRegisterLog(const RegisterLog& log, Chip& chip, int16_t* out) {
  RegisterLogCursor(log).Render(chip, out, static_cast<size_t>(log.frames));
}

}  // namespace vaq::opl3
