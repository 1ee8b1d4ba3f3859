// The demo songs as the player plays them: each ends with the release of its last notes
// inside the song, not cut short by the end-of-song Stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vgm_recording.h"
#include "session/vgm_export.h"

namespace vaq::session {
namespace {

using engine::RecordPlayback;

TEST(DemoSongs, EndWithTheirLastReleaseInsideTheSong) {
  for (const char* name : {"harbour_lights.vaq", "greensleeves.vaq", "mountain_king.vaq"}) {
    SCOPED_TRACE(name);
    std::vector<VgmWrite> writes;
    std::string title;
    const Status recorded = RecordPlayback(std::string(VAQ_DEMO_DIR) + "/" + name, writes, title);
    ASSERT_TRUE(recorded.ok()) << recorded.error();
    ASSERT_FALSE(writes.empty());
    // The Stop's writes all fall at the song's end; the song's own last write (its last
    // key-off) must come a second or more before.
    const uint64_t end = writes.back().sample;
    uint64_t last = 0;
    for (const VgmWrite& w : writes) {
      if (w.sample < end) last = w.sample;
    }
    EXPECT_GE(end - last, kVgmRate) << "last write " << last << ", end " << end;
  }
}

}  // namespace
}  // namespace vaq::session
