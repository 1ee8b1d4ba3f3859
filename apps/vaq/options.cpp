// What every subcommand of the vaq tool shares: its standard options and standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "platform/files.h"
#include "playlist/m3u.h"
#include "playlist/playlist.h"

namespace vaq::cli {

bool AnswerStandardOption(int argc, char** argv, const char* usage) {
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
      std::fputs(usage, stdout);
      return true;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::printf("vaq %s\n", VAQ_VERSION);
      return true;
    }
  }
  return false;
}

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
    for (const std::string& e : list.entries) songs.push_back(playlist::EntryPath(list.songDir, e));
  }
  return songs;
}

bool WriteToStandardOutput(const void* bytes, size_t size) {
  return platform::WriteAll(STDOUT_FILENO, std::string_view(static_cast<const char*>(bytes), size));
}

}  // namespace vaq::cli
