// Lists other players write (.m3u, .m3u8) as the songs they name, and the order of a pass
// over a list, shuffled or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "playlist/m3u.h"
#include "playlist/play_order.h"
#include "support/temp_dir.h"

namespace vaq::playlist {
namespace {

using Songs = std::vector<std::string>;

// Relative names are joined to the folder passed in and absolute ones stay as written: "green.vaq"
// with "/list/" gives "/list/green.vaq". Lines starting with # and blank lines give no song, and
// spaces around a name are dropped. A backslash becomes a slash in a name that has no slash, while
// "mix/with\slash.vaq" keeps its own.
TEST(M3u, ListsGiveTheirSongsInOrder) {
  struct Case {
    const char* name;
    // A std::string rather than a C string because the NUL row needs its length given: 8 bytes
    // through the first line feed and 6 after it make 14. A C string would end at the NUL.
    std::string text;
    Songs songs;
  } cases[] = {
      {"extended",
       "#EXTM3U\n#EXTINF:184,Greensleeves\ngreen.vaq\n#EXTINF:-1,Other\n/abs/other.vaq\n",
       {"/list/green.vaq", "/abs/other.vaq"}},
      {"plain, CRLF, blank and spaced lines",
       "a.vaq\r\n\r\n  sub/b.vaq  \r\n\t\n",
       {"/list/a.vaq", "/list/sub/b.vaq"}},
      {"byte-order mark", "\xEF\xBB\xBFm\xC3\xBCnchen.vaq\n", {"/list/m\xC3\xBCnchen.vaq"}},
      {"file URLs decoded",
       "file:///music/a%20b%C3%A9.vaq\nFILE://localhost/x/y.vaq\n",
       {"/music/a b\xC3\xA9.vaq", "/x/y.vaq"}},
      {"a URL of another kind kept",
       "http://example.org/s.vaq\nfile://host/share/s.vaq\n",
       {"http://example.org/s.vaq", "file://host/share/s.vaq"}},
      {"bad escapes kept as they are", "file:///a%2G%4\n", {"/a%2G%4"}},
      {"a line feed escaped: the URL as it stands", "file:///a%0Ab.vaq\n", {"file:///a%0Ab.vaq"}},
      {"Windows folders",
       "songs\\old.vaq\nmix/with\\slash.vaq\n",
       {"/list/songs/old.vaq", "/list/mix/with\\slash.vaq"}},
      {"a NUL names no file", std::string("a\0b.vaq\nc.vaq\n", 14), {"/list/c.vaq"}},
      {"no last line feed", "#EXTM3U\nlast.vaq", {"/list/last.vaq"}},
      {"nothing", "#EXTM3U\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseM3u(c.text, "/list/"), c.songs) << c.name;
}

TEST(M3u, AFileUrlWithAControlByteNamesNoPath) {
  // Shared by the five calls below: a refused URL must leave the output as it was, which is
  // checked once at the end.
  std::string path = "unchanged";
  for (const char* url :
       {"file:///a%00b", "file://localhost/x%0a", "file:///y%0D", "file:///z%7f"}) {
    EXPECT_FALSE(FileUrlPath(url, &path)) << url;
  }
  EXPECT_FALSE(FileUrlPath("/plain/path", &path));
  EXPECT_EQ(path, "unchanged");
}

// The dot is part of the ending, so "m3u" alone is refused, and only the last ending counts, so
// "a.m3u.vaq" is a song.
TEST(M3u, KnowsItsNames) {
  for (const char* yes : {"a.m3u", "A.M3U8", "dir/x.M3u"}) EXPECT_TRUE(IsM3uName(yes)) << yes;
  for (const char* no : {"a.vlq", "m3u", ".m3u9", "a.m3u.vaq", "a.pls"})
    EXPECT_FALSE(IsM3uName(no)) << no;
}

TEST(M3u, ReadsAListFromItsFolder) {
  testing::TempDir dir;
  dir.Write("list.m3u8", "#EXTM3U\none.vaq\n");
  Songs songs;
  std::string error;
  ASSERT_TRUE(ReadM3uFile(dir.Path("list.m3u8"), songs, &error)) << error;
  // No one.vaq is written in this folder: the reader only names songs and does not look for them.
  EXPECT_EQ(songs, Songs{dir.Path("one.vaq")});
  EXPECT_FALSE(ReadM3uFile(dir.Path("missing.m3u"), songs, &error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(ReadM3uFile(dir.Dir(), songs, &error)) << "a folder is no list";
}

// Sorting a copy and comparing it with 0..n-1 catches a missing, repeated or out-of-range index
// and a wrong length in one step.
bool IsPermutation(const std::vector<size_t>& order, size_t n) {
  std::vector<size_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  std::vector<size_t> all(n);
  std::iota(all.begin(), all.end(), size_t{0});
  return sorted == all;
}

TEST(PlayOrder, EachSongOncePerPassInAnOrderTheSeedFixes) {
  for (const size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{300}}) {
    for (const uint64_t pass : {0u, 1u, 5u}) {
      const std::vector<size_t> order = PassOrder(n, true, 42, pass);
      EXPECT_TRUE(IsPermutation(order, n)) << n << " songs, pass " << pass;
      EXPECT_EQ(order, PassOrder(n, true, 42, pass)) << "the same seed, the same order";
    }
    std::vector<size_t> listed(n);
    std::iota(listed.begin(), listed.end(), size_t{0});
    // Without shuffling, neither the seed nor the pass number may change the order.
    EXPECT_EQ(PassOrder(n, false, 42, 3), listed) << "unshuffled";
  }
  EXPECT_NE(PassOrder(20, true, 1, 0), PassOrder(20, true, 2, 0)) << "another seed";
  EXPECT_NE(PassOrder(20, true, 1, 0), PassOrder(20, true, 1, 1)) << "another pass";
}

TEST(PlayOrder, EverySongComesFirstAboutEquallyOften) {
  std::vector<int> first(5, 0);
  for (uint64_t seed = 0; seed < 5000; ++seed) ++first[PassOrder(5, true, seed, 0).front()];
  // 5000 seeds over 5 songs give 1000 each on average with a standard deviation near 28, so 150 is
  // wide. The seeds are fixed, so the counts repeat from run to run.
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(first[i], 1000, 150) << i;
}

}  // namespace
}  // namespace vaq::playlist
