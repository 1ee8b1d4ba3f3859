// What every subcommand of the vaq tool shares: its standard options and standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "platform/files.h"
#include "platform/terminal_text.h"
#include "playlist/m3u.h"
#include "playlist/playlist.h"

namespace vaq::cli {

// Only Outcome::Run gives an empty result, and a caller must return any other value at once. Usage
// alone leaves the switch, with the reason in `error`.
std::optional<int> ParseArguments(options::Program program, int argc, char** argv,
                                  options::Arguments& args) {
  std::string error;
  switch (options::Parse(program, argc, argv, args, &error)) {
    case options::Outcome::Run:
      return std::nullopt;
    case options::Outcome::Help:
      std::fputs(options::HelpText(program).c_str(), stdout);
      return 0;
    case options::Outcome::Version:
      std::printf("vaq %s\n", VAQ_VERSION);
      return 0;
    case options::Outcome::Usage:
      break;
  }
  return UsageError(program, error);
}

int UsageError(options::Program program, std::string_view message) {
  const std::string name = options::ProgramName(program);
  // The message is a view that need not end in a zero byte, so its length is passed along.
  platform::ErrorLine("%s: %.*s", name.c_str(), static_cast<int>(message.size()), message.data());
  platform::ErrorLine("Try '%s --help'.", name.c_str());
  return 2;
}

// Keeps the order given and any duplicates: a.vaq, a list of x and y, then b.vaq gives a, x, y, b.
// `bad` is set but not cleared here, so the caller must start it at false.
std::vector<std::string> SongArguments(const std::vector<std::string>& args, bool& bad) {
  std::vector<std::string> songs;
  for (const std::string& arg : args) {
    if (playlist::IsM3uName(arg)) {
      std::vector<std::string> listed;
      std::string error;
      if (playlist::ReadM3uFile(arg, listed, &error)) {
        songs.insert(songs.end(), listed.begin(), listed.end());
      } else {
        Report(arg, error);
        // An unreadable list adds no songs, but the arguments after it are still expanded.
        bad = true;
      }
      continue;
    }
    if (!playlist::IsPlayListName(arg)) {
      songs.push_back(arg);
      continue;
    }
    playlist::PlayList list;
    std::string error;
    if (!playlist::ReadPlayListFile(arg, list, &error)) {
      Report(arg, error);
      bad = true;
      continue;
    }
    // These entries still need joining to the list's song directory, whereas those from
    // ReadM3uFile are used as returned.
    for (const std::string& e : list.entries) songs.push_back(playlist::EntryPath(list.songDir, e));
  }
  return songs;
}

bool WriteToStandardOutput(const void* bytes, size_t size) {
  // Bypasses stdio's buffer, so text printed earlier through stdout must be flushed first to keep
  // its place.
  return platform::WriteAll(STDOUT_FILENO, std::string_view(static_cast<const char*>(bytes), size));
}

}  // namespace vaq::cli
