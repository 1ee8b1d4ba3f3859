// The subcommands of the vaq tool. Each takes the arguments after its name and returns
// the process exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options/options.h"

namespace vaq::cli {

// One line on stderr, "vaq: SUBJECT: MESSAGE", both masked for the terminal: the subject is
// a path (often from a play list), the message may quote the file.
void Report(std::string_view subject, std::string_view message);
// A song time as m:ss.s, rounded to the tenth.
std::string TenthsClock(uint64_t us);

int Info(int argc, char** argv);       // vaq info SONG.vaq
int OplRender(int argc, char** argv);  // vaq opl-render LOG OUT.raw
int Vgm(int argc, char** argv);        // vaq vgm SONG.vaq OUT.vgm
int Render(int argc, char** argv);     // vaq render SONG.vaq OUT.wav
int Play(int argc, char** argv);       // vaq play SONG.vaq|LIST.vlq ...

// The command's arguments parsed over the option table. --help and --version are answered on
// standard output, a usage error in two lines on stderr (what is wrong, then "Try 'vaq
// render --help'."): then the exit status to end with (0 or 2), otherwise nothing.
std::optional<int> ParseArguments(options::Program program, int argc, char** argv,
                                  options::Arguments& args);
// A usage error found after parsing: the same two lines; returns 2, the exit status.
int UsageError(options::Program program, std::string_view message);
// The songs of the arguments, each play list among them replaced by its entries (a .vlq's
// from its song directory, an .m3u's from its folder); a list that cannot be read is
// reported and sets `bad`.
std::vector<std::string> SongArguments(const std::vector<std::string>& args, bool& bad);
// Writes all of `bytes` to standard output; false with errno set when it cannot.
bool WriteToStandardOutput(const void* bytes, size_t size);

}  // namespace vaq::cli
