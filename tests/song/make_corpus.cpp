// Writes the song reader's fuzz seeds: good songs of every shape and one file per
// damaged-file rule. Usage: song_corpus_generator DIR
#include <cstdio>
#include <filesystem>
#include <string>

#include "song/song_writer.h"
#include "support/song_fixtures.h"

using vaq::song::SongWriter;

namespace {

// Builds songs in memory with the song writer and the shared fixtures and saves each one as a file
// in the directory named on the command line. Write returns 0 or 1 and main ORs these results
// together, so one file that cannot be written does not stop the others but still makes the exit
// status 1.
int Write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "song_corpus_generator: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: song_corpus_generator DIR\n");
    return 1;
  }
  const std::string dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "song_corpus_generator: %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  int failed = 0;
  failed |= Write(dir, "everything.vaq", vaq::song::fixtures::EverythingSong().Bytes());
  failed |= Write(dir, "tiny.vaq", vaq::song::fixtures::TinySong().Bytes());
  {
    SongWriter w;
    w.Control().Tempo(0, 90).MasterVolume(2, 100);
    failed |= Write(dir, "control_only.vaq", w.Bytes());
  }
  {
    SongWriter w;
    w.Title("Twenty").Rhythm(true);
    for (int i = 0; i < 20; ++i)
      w.AddTrack(static_cast<uint8_t>(i % 3)).Note(0, 50, 1).Volume(1, 90);
    failed |= Write(dir, "twenty_tracks.vaq", w.Bytes());
  }
  {
    SongWriter w;
    for (int type = 0; type <= 13; ++type)
      w.AddInstrument(vaq::song::BareInstrument(static_cast<uint8_t>(type)));
    // The loop adds 14 records, indexed 0 to 13, so 13 selects the last one and 200 selects an
    // index that no record has.
    w.AddTrack(2).Instrument(0, 13).Instrument(1, 200);
    failed |= Write(dir, "every_record_type.vaq", w.Bytes());
  }
  {
    SongWriter w;
    // The data holds two events while the block claims 500, so a walk has to stop at the end of
    // the data, not at the count.
    w.AddTrack(2).Note(0, 60, 4).Note(4, 62, 4).EventCountOverride(500);
    failed |= Write(dir, "events_past_data.vaq", w.Bytes());
  }
  for (const auto& damaged : vaq::song::fixtures::DamagedSongs())
    failed |= Write(dir, "damaged_" + damaged.name + ".vaq", damaged.bytes);
  return failed;
}
