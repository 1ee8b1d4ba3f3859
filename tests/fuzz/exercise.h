// One pass of a reader (or of the player) over arbitrary bytes, with the properties every
// input must keep; shared by the fuzz targets and the replay of their corpora in the test
// suite. Each returns an empty string when every property holds, else the first that did
// not. A hang is left to the caller's watchdog (libFuzzer's -timeout, the replay's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vaq::fuzz {

// A song loaded from the bytes after the operations (see the .cpp) and played on the
// emulated card on the manual clock, for a bounded number of timer periods, mixed with the
// window's operations the input chooses.
std::string ExerciseSongPlayer(const uint8_t* data, size_t size);
// The bytes as a play-list file and as a settings file: read, written, read back.
std::string ExercisePlayListFiles(const uint8_t* data, size_t size);
// The bytes as NUL-separated arguments: parsed, written back as arguments, parsed again.
std::string ExerciseCommandLine(const uint8_t* data, size_t size);
// The bytes as a register log: parsed, and its first frames rendered.
std::string ExerciseRegisterLog(const uint8_t* data, size_t size);

}  // namespace vaq::fuzz
