// vaq-demosongs OUTDIR: writes the demo songs and their play list demo.vlq into OUTDIR.
#include <cstdio>
#include <string>
#include <vector>

#include "playlist/playlist.h"
#include "songs.h"

namespace {

struct Demo {
  const char* file;
  void (*build)(vaq::song::SongWriter&);
};

constexpr Demo kDemos[] = {
    {"harbour_lights.vaq", vaq::demosongs::HarbourLights},
    {"greensleeves.vaq", vaq::demosongs::Greensleeves},
    {"mountain_king.vaq", vaq::demosongs::MountainKing},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vaq-demosongs OUTDIR\n");
    return 1;
  }
  std::string dir = vaq::playlist::AbsolutePath(argv[1]);
  // Song and list names are appended straight to dir, and it also becomes the play list's songDir,
  // so it has to end in a slash.
  if (dir.empty() || dir.back() != '/') dir += '/';
  vaq::playlist::PlayList list;
  list.songDir = dir;
  for (const Demo& demo : kDemos) {
    vaq::song::SongWriter writer;
    demo.build(writer);
    // The first song that fails ends the run before the play list is written; songs finished
    // earlier stay on disk.
    const vaq::Status written = writer.WriteFile(dir + demo.file);
    if (!written) {
      std::fprintf(stderr, "vaq-demosongs: %s%s: %s\n", dir.c_str(), demo.file,
                   written.error().c_str());
      return 1;
    }
    // Entries follow the order of kDemos and hold the bare name in upper case; the directory is
    // stored once, in songDir.
    list.entries.push_back(vaq::playlist::ToUpperAscii(demo.file));
  }
  std::string error;
  if (!vaq::playlist::WritePlayListFile(dir + "demo.vlq", list, &error)) {
    std::fprintf(stderr, "vaq-demosongs: %sdemo.vlq: %s\n", dir.c_str(), error.c_str());
    return 1;
  }
  return 0;
}
