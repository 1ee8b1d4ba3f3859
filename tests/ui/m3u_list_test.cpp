// The lists other players write (.m3u, .m3u8), on the command line and through Load play list,
// fill the window's list as its own lists do; Save play list still writes its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_window_rig.h"

namespace vaq::ui::testing {
namespace {

using Entries = std::vector<std::string>;

class M3uLists : public WindowTest {};

TEST_F(M3uLists, OnTheCommandLineTheyFillTheListAndPlayTheFirst) {
  WriteSong("a.vaq", {.title = "A"});
  WriteSong("b.vaq", {.title = "B"});
  for (const char* name : {"list.m3u", "LIST.M3U8"}) {
    SCOPED_TRACE(name);
    const std::string list =
        temp.Write(std::string("songs/") + name, "#EXTM3U\n#EXTINF:3,B\nb.vaq\r\na.vaq\n");
    Open({list.c_str()});
    EXPECT_EQ(host.entries, (Entries{"B.VAQ", "A.VAQ"}));
    EXPECT_EQ(host.title, "VAQ Play - B");
    EXPECT_EQ(State(), song::PlayState::Playing);
    EXPECT_EQ(D().SongDir(), SongDir());
    dialog.reset();
    host = FakeHost{};
  }
}

TEST_F(M3uLists, LoadPlayListOffersThemAndSavePlayListWritesTheWindowsOwn) {
  WriteSong("a.vaq", {.title = "A"});
  const std::string list = temp.Write("songs/x.m3u", "a.vaq\n");
  Open();
  host.fileAnswers.push_back(Entries{list});
  D().OnSysCommand(IDM_LOAD_PLAY_LIST, 0);
  ASSERT_EQ(host.fileDialogs.size(), 1u);
  EXPECT_STREQ(host.fileDialogs[0].filter,
               "VAQ List Files (*.VLQ;*.M3U;*.M3U8)|*.vlq;*.m3u;*.m3u8||");
  EXPECT_EQ(host.entries, Entries{"A.VAQ"});
  const std::string saved = temp.Path("saved.vlq");
  host.fileAnswers.push_back(Entries{saved});
  D().OnSysCommand(IDM_SAVE_PLAY_LIST, 0);
  ASSERT_EQ(host.fileDialogs.size(), 2u);
  EXPECT_STREQ(host.fileDialogs[1].filter, "VAQ List Files (*.VLQ)|*.vlq||");
  EXPECT_EQ(vaq::testing::TempDir::ReadFile(saved), SongDir() + "\nA.VAQ\n");
}

}  // namespace
}  // namespace vaq::ui::testing
