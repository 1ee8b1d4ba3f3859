// Windows-1252 text as UTF-8: every range of the code page, and which bytes can be shown.
#include "platform/text.h"

#include <gtest/gtest.h>

namespace vaq::platform {
namespace {

TEST(Windows1252, DecodesEachRangeOfTheCodePage) {
  struct Case {
    std::string bytes, utf8;
  };
  const Case cases[] = {
      {"Harbour Lights", "Harbour Lights"},
      {"Caf\xE9", "Caf\u00E9"},                                            // Latin-1 half
      {"\x80 \x85 \x93q\x94 \x99", "\u20AC \u2026 \u201Cq\u201D \u2122"},  // the code page's own
      {"\x8A\x9F", "\u0160\u0178"},
      {"\xA0\xFF", "\u00A0\u00FF"},
      {"\x81\x9D", "\u0081\u009D"},  // undefined: kept as their control code points
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Windows1252ToUtf8(c.bytes), c.utf8) << c.bytes;
}

TEST(Windows1252, ControlsAndUndefinedBytesAreNotShown) {
  for (const int b : {0x00, 0x09, 0x1B, 0x1F, 0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    EXPECT_FALSE(IsShownWindows1252(static_cast<unsigned char>(b))) << b;
  }
  for (const int b : {0x20, 0x41, 0x7E, 0x80, 0x9B, 0x9F, 0xA0, 0xE9, 0xFF}) {
    EXPECT_TRUE(IsShownWindows1252(static_cast<unsigned char>(b))) << b;
  }
}

}  // namespace
}  // namespace vaq::platform
