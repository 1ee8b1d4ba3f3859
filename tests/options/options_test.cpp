// The command line as every program parses it, and the documents that must name every
// option of the table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "options/options.h"

namespace vaq::options {
namespace {

// The options given, as "name=value" (or the name alone for a flag), then "|", then the
// operands; or "error: ..." for a usage error, "help" or "version".
std::string Parsed(Program program, const std::vector<const char*>& argv) {
  // The vector holds the arguments alone, with no program name in front, so Parse starts at
  // argv[0].
  Arguments args;
  std::string error;
  switch (Parse(program, static_cast<int>(argv.size()), argv.data(), args, &error)) {
    case Outcome::Help:
      return "help";
    case Outcome::Version:
      return "version";
    case Outcome::Usage:
      return "error: " + error;
    case Outcome::Run:
      break;
  }
  std::string out;
  for (const Given& g : args.given) {
    // Spelling gives one form per option however it was typed, so -j4 comes out as "--jobs=4",
    // while -o, which has no long form, stays "-o". An option given without its optional value
    // ends in a bare "=".
    out += Spelling(*g.option) + (g.option->kind == ValueKind::Flag ? "" : "=" + g.value) + " ";
  }
  out += "|";
  for (const std::string& o : args.operands) out += " " + o;
  return out;
}

// In a cluster of short options, the first that takes a value takes the rest of the word, or the
// next argument if nothing is left: -qj4 and -qj 4 are both --quiet --jobs=4. After "--"
// everything is an operand, even "--rate=1". Arguments are judged from left to right, so a bad
// --rate ahead of --help is reported instead of the help.
TEST(Parse, EveryFormOfAnOptionMeansTheSame) {
  struct Case {
    std::vector<const char*> args;
    const char* parsed;
  } cases[] = {
      {{"--rate=22050", "a.vaq", "b.wav"}, "--rate=22050 | a.vaq b.wav"},
      {{"--rate", "22050", "a.vaq", "b.wav"}, "--rate=22050 | a.vaq b.wav"},
      {{"a.vaq", "--rate", "native", "b.wav"}, "--rate=native | a.vaq b.wav"},  // after an operand
      {{"a.vaq", "b.wav", "--ra=8000"}, "--rate=8000 | a.vaq b.wav"},           // an abbreviation
      {{"-j4", "-o", "dir", "a.vaq"}, "--jobs=4 -o=dir | a.vaq"},
      {{"-qj", "4", "-odir", "a.vaq"}, "--quiet --jobs=4 -o=dir | a.vaq"},
      {{"-qj4", "a.vaq"}, "--quiet --jobs=4 | a.vaq"},
      {{"--jobs", "2", "--", "-a.vaq", "--rate=1"}, "--jobs=2 | -a.vaq --rate=1"},
      {{"-", "out.wav"}, "| - out.wav"},
      {{"--mute", "1,4,6-9", "--start=1:05.5", "--end", "90", "x"},
       "--mute=1,4,6-9 --start=1:05.5 --end=90 | x"},
      {{"--stems", "d", "--dc-filter", "off", "x"}, "--stems=d --dc-filter=off | x"},
      {{"--gain", "-6.5", "--fade=2", "a.vaq", "b.wav"}, "--gain=-6.5 --fade=2 | a.vaq b.wav"},
      {{"--normalize", "a.vaq", "b.wav"},
       "--normalize= | a.vaq b.wav"},  // its value only after '='
      {{"--normalize=-23", "a.vaq", "b.wav"}, "--normalize=-23 | a.vaq b.wav"},
      {{"--rate=1", "--help"}, "error: --rate must be 8000..384000 or 'native', not '1'"},
      {{"x", "--help"}, "help"},
      {{"-h"}, "help"},
      {{"--vers"}, "version"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(kRender, c.args), c.parsed) << c.args[0];
}

TEST(Parse, AWrongArgumentIsOneLineNamingIt) {
  struct Case {
    // Each case names its program because the same option can differ between them: --repeat
    // accepts -1 for play but not for render, and --normalize is unknown to play.
    Program program;
    // In the last case the literal is split after \x9b because a hex escape takes in every hex
    // digit that follows it, and would swallow the 31.
    std::vector<const char*> args;
    // The text without the "error: " that Parsed puts in front. Control bytes in the argument
    // appear as '?', one for each byte.
    const char* error;
  } cases[] = {
      {kRender, {"--volume=3", "a"}, "unknown option '--volume=3'"},
      {kRender, {"-qZ", "a"}, "unknown option '-Z'"},
      {kRender, {"--s", "x", "a"}, "option '--s' is ambiguous (--start, --solo, --stems)"},
      {kRender, {"--quiet=yes"}, "--quiet takes no value"},
      {kRender, {"a", "--rate"}, "--rate needs RATE"},
      {kRender, {"-o"}, "-o needs DIR"},
      {kRender, {"--stems="}, "--stems needs DIR"},
      {kRender, {"--jobs", "0"}, "--jobs must be 1..256, not '0'"},
      {kRender, {"--repeat", "-1"}, "--repeat must be 0..1000, not '-1'"},
      {kRender, {"--rate", "48000x"}, "--rate must be 8000..384000 or 'native', not '48000x'"},
      {kRender,
       {"--rate", "99999999999999999999"},
       "--rate must be 8000..384000 or 'native', not '99999999999999999999'"},
      {kRender, {"--format", "wa"}, "--format must be wav, flac, ogg, opus or mp3, not 'wa'"},
      {kRender, {"--dc-filter", ""}, "--dc-filter must be on or off, not ''"},
      {kRender, {"--start", "1:60"}, "--start takes seconds or m:ss, not '1:60'"},
      {kRender, {"--end", "inf"}, "--end takes seconds or m:ss, not 'inf'"},
      {kRender, {"--solo", "3-1"}, "--solo takes track numbers such as 1,4,6-9, not '3-1'"},
      {kRender, {"--mute", "1,,2"}, "--mute takes track numbers such as 1,4,6-9, not '1,,2'"},
      {kPlay, {"--buffer", "63"}, "--buffer must be 64..8192, not '63'"},
      {kRender, {"--gain", "1e999"}, "--gain must be a number from -60 to 20, not '1e999'"},
      {kRender, {"--gain", "+3"}, "--gain must be a number from -60 to 20, not '+3'"},
      {kRender, {"--fade", "nan"}, "--fade must be a number from 0 to 600, not 'nan'"},
      {kRender, {"--normalize=loud"}, "--normalize must be a number from -70 to 0, not 'loud'"},
      {kPlay, {"--normalize"}, "unknown option '--normalize'"},
      {kPlay, {"--seed", "-1"}, "--seed must be 0..2147483647, not '-1'"},
      {kPlay, {"--end", "5"}, "unknown option '--end'"},  // render's, not play's
      {kPlay, {"--repeat", "-2"}, "--repeat must be -1..1000, not '-2'"},
      {kInfo, {"--rate", "48000"}, "unknown option '--rate'"},
      {kVgm, {"-j4"}, "unknown option '-j'"},
      {kVaqplay, {"--json"}, "unknown option '--json'"},
      // Text from the command line reaches the terminal masked.
      {kRender, {"--a\nb\x1b[2J"}, "unknown option '--a?b?[2J'"},
      {kRender,
       {"--format",
        "\x9b"
        "31m"},
       "--format must be wav, flac, ogg, opus or mp3, not '?31m'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parsed(c.program, c.args), std::string("error: ") + c.error) << c.args[0];
  }
}

TEST(Parse, PosixlyCorrectDoesNotStopAtTheFirstOperand) {
  // The getopt family of glibc reads this variable and, when it is set, ends option parsing at the
  // first operand. Here --repeat=2 after a.vaq must still count as an option.
  ASSERT_EQ(::setenv("POSIXLY_CORRECT", "1", 1), 0);
  EXPECT_EQ(Parsed(kPlay, {"a.vaq", "--repeat=2"}), "--repeat=2 | a.vaq");
  ::unsetenv("POSIXLY_CORRECT");
}

TEST(Parse, TheLastOfAnOptionGivenTwiceCounts) {
  Arguments args;
  const char* argv[] = {"--jobs=2", "-j", "5", "a"};
  // The error pointer may be null, as it is here, where the arguments are expected to parse.
  ASSERT_EQ(Parse(kRender, 4, argv, args, nullptr), Outcome::Run);
  // Both spellings are one option, so the later -j 5 replaces --jobs=2. The second argument is the
  // fallback for an option that was not given, as with repeat below.
  EXPECT_EQ(args.Number("jobs", 0), 5);
  // A short option is looked up with its dash, a long one by its bare name.
  EXPECT_EQ(args.Value("-j"), "5");
  EXPECT_FALSE(args.Has("quiet"));
  EXPECT_EQ(args.Number("repeat", 7), 7);
}

TEST(Parse, TimesAndTrackLists) {
  struct Case {
    const char* text;
    bool ok;
    // Microseconds: "1:05.25" is 60 + 5.25 seconds, so 65'250'000. After a colon the seconds need
    // two digits and must stay below 60, which rules out "1:5" and "1:60"; without a colon they
    // may go higher, as "1e3" does.
    uint64_t us;
  } times[] = {
      {"0", true, 0},
      {"1.5", true, 1'500'000},
      {"2:05", true, 125'000'000},
      {"1:05.25", true, 65'250'000},
      {".5", true, 500'000},
      {"1:5", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"1:60", false, 0},
      {"", false, 0},
      {"nan", false, 0},
      {" 1", false, 0},
      {"1e3", true, 1'000'000'000},
  };
  for (const Case& c : times) {
    uint64_t us = 0;
    EXPECT_EQ(ParseTime(c.text, &us), c.ok) << c.text;
    // A refused text has no meaningful time, so the 0 in those rows is not compared.
    if (c.ok) {
      EXPECT_EQ(us, c.us) << c.text;
    }
  }
  // A range may hold a single track, as 3-3 does, but may not run backwards, as 2-1 would.
  for (const char* good : {"0", "1,4,6-9", "19", "3-3"}) EXPECT_TRUE(IsTrackList(good)) << good;
  for (const char* bad : {"", ",", "1,", ",1", "1-", "-1", "a", "1 2", "2-1", "1--2", "+1"}) {
    EXPECT_FALSE(IsTrackList(bad)) << bad;
  }
}

// `text` with its dashes as roff writes them.
std::string Roff(const std::string& text) {
  std::string out;
  // Both arms have to be strings, since one character can become two: "--rate" turns into
  // "\-\-rate".
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// True when `word` stands in `text` as a word of a list: between blanks, quotes or brackets.
bool HasWord(const std::string& text, const std::string& word) {
  // A hit inside a longer word does not end the search. Looking for "-o" in "--once -o", the hit
  // at 1 has a dash before it and is passed over, and the one at 7 is accepted.
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    // The start and the end of the text count as blanks, which also keeps the indexing in range.
    const char before = at ? text[at - 1] : ' ',
               after = at + word.size() < text.size() ? text[at + word.size()] : ' ';
    // The two sets differ: an opening bracket counts only before the word, a closing bracket or
    // '|' only after it. A newline is in neither set, so a word next to a line break does not
    // match.
    if (std::string(" '(").find(before) != std::string::npos &&
        std::string(" ')|").find(after) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The table is what the documents and the parser read: each row must be whole.
TEST(Table, EveryRowIsWholeAndNamesAreUniquePerProgram) {
  for (const Option& o : AllOptions()) {
    SCOPED_TRACE(Spelling(o));
    // Either name may be missing, but not both, or the option could not be typed.
    EXPECT_TRUE(o.name || o.shortName);
    EXPECT_EQ(o.kind == ValueKind::Flag, o.value == nullptr)
        << "a value name exactly when it takes a value";
    EXPECT_EQ(std::string(o.help).find('\n'), std::string::npos);
    // A set of bits, one for each program that takes the option; 0 would leave a row that no
    // program accepts.
    EXPECT_NE(o.programs, 0u);
    if (o.kind == ValueKind::Choice || o.completion == Completion::Words) {
      EXPECT_NE(o.choices, nullptr);
    }
    for (const Option& other : AllOptions()) {
      // A row is told from itself by its address, so every call of AllOptions has to give the same
      // objects. Rows that share no program may use the same name.
      if (&other == &o || !(other.programs & o.programs)) continue;
      // The null checks come first because a std::string cannot be built from a null name, and an
      // option may have only a short one.
      EXPECT_FALSE(o.name && other.name && std::string(o.name) == other.name)
          << "declared twice for one program";
      // Without the first test, two options that both lack a short name would count as duplicates.
      EXPECT_FALSE(o.shortName && o.shortName == other.shortName);
    }
  }
  // The sound output's own limits, which the table cannot name (it knows nothing of sound).
  for (const Option& o : AllOptions()) {
    if (o.name && std::string(o.name) == "buffer") {
      // A change to the sound output's limits has to be repeated in the table's row, or this
      // fails.
      EXPECT_EQ(o.min, audio::kMinBufferFrames);
      EXPECT_EQ(o.max, audio::kMaxBufferFrames);
    }
  }
}

// A file that cannot be opened gives an empty string, not an error, so callers have to check for
// that.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every option and key of the table shows in each document of each program that takes it:
// the help, the manual page as the build wrote it, the completion and the README.
TEST(Documents, EveryOptionIsInEveryDocumentOfItsPrograms) {
  const std::string vaqPage = Slurp(VAQ_DOCUMENTS_DIR "/vaq.1"),
                    vaqplayPage = Slurp(VAQ_DOCUMENTS_DIR "/vaqplay.1");
  const std::string vaqCompletion = Slurp(VAQ_DOCUMENTS_DIR "/completion/vaq");
  const std::string vaqplayCompletion = Slurp(VAQ_DOCUMENTS_DIR "/completion/vaqplay");
  // Stops here when a document is missing, rather than reporting every option as absent from it.
  ASSERT_FALSE(vaqPage.empty() || vaqplayPage.empty() || vaqCompletion.empty() ||
               vaqplayCompletion.empty());
  for (const Command& c : AllCommands()) {
    const std::string help = HelpText(c.program);
    // vaqplay has its own page and completion; the other commands share those of vaq.
    const std::string& page = c.program == kVaqplay ? vaqplayPage : vaqPage;
    const std::string& completion = c.program == kVaqplay ? vaqplayCompletion : vaqCompletion;
    for (const Option& o : AllOptions()) {
      if (!(o.programs & c.program)) continue;
      SCOPED_TRACE(std::string(c.name) + " " + Spelling(o));
      EXPECT_NE(help.find(Spelling(o)), std::string::npos);
      // The page sets option names in bold with escaped dashes. The closing \fR right after the
      // name keeps a longer option that starts the same way from matching.
      EXPECT_NE(page.find("\\fB" + Roff(Spelling(o)) + "\\fR"), std::string::npos);
      // A plain find would also accept the name as the beginning of a longer option.
      EXPECT_TRUE(HasWord(completion, Spelling(o)));
    }
    for (const Key& k : AllKeys()) {
      if (!(k.programs & c.program)) continue;
      EXPECT_NE(help.find(k.keys), std::string::npos) << k.keys;
      EXPECT_NE(page.find(Roff(k.keys)), std::string::npos) << k.keys;
    }
  }
  // The manual page of vaq gives each command's options below that command's heading.
  for (const char* heading : {"vaq info", "vaq play", "vaq render"}) {
    // The quote is left open at the end, so the heading may go on after the command's name.
    EXPECT_NE(vaqPage.find(std::string(".SS \"") + heading), std::string::npos) << heading;
  }
  // The newline keeps a longer number that starts with 2 from matching.
  EXPECT_NE(vaqPage.find(".B 2\n"), std::string::npos) << "the usage error's exit status";
  // By the shell's convention of 128 plus the signal number, these are SIGINT (2) and SIGTERM
  // (15).
  EXPECT_NE(vaqPage.find("130, 143"), std::string::npos) << "the signals' exit status";
}

TEST(Documents, TheReadmeHoldsTheTablesOptionTable) {
  const std::string readme = Slurp(VAQ_SOURCE_DIR "/README.md");
  const std::string table = ReadmeTable();
  // The table has to stand in the README as one unbroken piece, blanks included. After a change to
  // the options, the text printed on failure is what belongs there.
  EXPECT_NE(readme.find(table), std::string::npos)
      << "README.md's option table differs from the option table; it should read:\n"
      << table;
}

TEST(Documents, HelpLinesFitATerminal) {
  for (const Command& c : AllCommands()) {
    std::istringstream help(HelpText(c.program));
    // getline drops the newline, so the limit of 80 applies to the text alone, counted in bytes.
    for (std::string line; std::getline(help, line);)
      EXPECT_LE(line.size(), 80u) << c.name << ": " << line;
  }
}

}  // namespace
}  // namespace vaq::options
