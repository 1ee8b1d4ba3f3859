// Register logs: text files of time-stamped chip writes ("<sample> <array> <reg> <value>" per
// line, '#' comments, "end <frames>" last), and their rendering at the native rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "opl3/chip.h"
#include "platform/status.h"

namespace vaq::opl3 {

struct LoggedWrite {
  uint64_t sample;
  uint16_t reg;  // 0x000-0x1FF
  uint8_t value;
};

struct RegisterLog {
  std::vector<LoggedWrite> writes;
  uint64_t frames = 0;
};

// A failure says what is wrong and, in its line(), where (0 for the whole file).
Status ParseRegisterLog(const std::string& text, RegisterLog& log);
Status LoadRegisterLog(const std::string& path, RegisterLog& log);

// Renders a log a piece at a time from the chip's current state: before frame n every write
// stamped n is applied in file order. The log must outlive the cursor.
class RegisterLogCursor {
 public:
  explicit RegisterLogCursor(const RegisterLog& log) : log_(log) {}
  // The next frames of the log, at most `maxFrames`, into `out` (left/right pairs); returns
  // how many, 0 once the log's end is reached.
  size_t Render(Chip& chip, int16_t* out, size_t maxFrames);

 private:
  struct LogReader;  // the writes not yet applied, as RenderStamped reads them

  const RegisterLog& log_;
  uint64_t frame_ = 0;
  size_t next_ = 0;  // the first write not yet applied
};

// Renders the whole log from the chip's current state. `out` holds 2 * log.frames samples.
void RenderRegisterLog(const RegisterLog& log, Chip& chip, int16_t* out);

}  // namespace vaq::opl3
