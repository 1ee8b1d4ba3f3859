// The command-line options of every program: each option of each `vaq` command and of
// vaqplay declared once, in one table, with its value, default and help. The parser, the
// --help texts, the manual pages, the bash completion and the README's option table all come
// from that table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vaq::options {

// The programs and commands that take options: a bit each, so that one option can belong to
// several.
enum Program : uint32_t {
  kInfo = 1u << 0,       // vaq info
  kPlay = 1u << 1,       // vaq play
  kRender = 1u << 2,     // vaq render
  kVgm = 1u << 3,        // vaq vgm
  kOplRender = 1u << 4,  // vaq opl-render
  kVaqplay = 1u << 5,    // the window
  kEveryVaqCommand = kInfo | kPlay | kRender | kVgm | kOplRender,
  kEveryProgram = kEveryVaqCommand | kVaqplay,
};

// What an option's value is; the parser checks it before any command sees it.
enum class ValueKind {
  Flag,             // a flag, no value
  Integer,          // a whole number from `min` to `max`
  Decimal,          // a number, with a fraction or not, from `min` to `max`
  OptionalDecimal,  // given alone, or with "=VALUE" a Decimal
  Rate,             // a whole number from `min` to `max`, or the word `native`
  Choice,           // one of the words of `choices`
  Time,             // seconds (with a fraction) or m:ss(.fraction)
  Tracks,           // track numbers and ranges such as 1,4,6-9
  Text,             // any text that is not empty
};

// What bash completes after an option that takes a value: the words of `choices`, a file
// name, a folder name, or nothing.
enum class Completion { Words, File, Folder, Nothing };

struct Option {
  const char* name;  // the long name without "--", or nullptr for a short option alone
  char shortName;    // 0 when there is none
  ValueKind kind;
  const char* value;     // the value's name in texts ("RATE"), nullptr for a flag
  const char* fallback;  // the default as the help says it, nullptr when there is nothing to say
  uint32_t programs;     // the Program bits that take it
  const char* help;      // one line: what it does
  const char* choices;   // Choice: the words it takes; Words: the words completed
  long min, max;         // Integer and Rate
  Completion completion;
};

// A key of a program, or a click in its window.
struct Key {
  const char* keys;  // as the user presses them: "space", "Shift+0-9", "click a meter column"
  uint32_t programs;
  const char* help;  // one line
};

// A program or command: what it is called, what it takes and what it does.
struct Command {
  Program program;
  const char* name;          // "render", or "vaqplay" for the window
  const char* synopsis;      // the operand lines of its usage, '\n' between them
  const char* summary;       // one line for `vaq --help`
  const char* description;   // paragraphs of the help and the manual page, '\n\n' between
  const char* operandFiles;  // the names bash completes as its operands ("vaq vlq")
};

std::span<const Option> AllOptions();
std::span<const Key> AllKeys();
std::span<const Command> AllCommands();
const Command& CommandOf(Program program);
// "vaq render", or "vaqplay".
std::string ProgramName(Program program);

// How an option is written: "--rate", or "-o" when it has no long name.
std::string Spelling(const Option& option);
// How its value follows it in the texts: " RATE", "[=LUFS]" for an optional one, or nothing.
std::string ValueSuffix(const Option& option);

// --- Parsing ---

// One option as given: the table's entry and its value (empty for a flag).
struct Given {
  const Option* option;
  std::string value;
};

// The arguments of one run, in their order.
struct Arguments {
  std::vector<Given> given;
  std::vector<std::string> operands;

  // The value last given for the option of this long name (or short name, as "-o"), if any.
  std::optional<std::string> Value(std::string_view name) const;
  bool Has(std::string_view name) const { return Value(name).has_value(); }
  // An Integer or Rate option's value as a number; `otherwise` when it is not given.
  long Number(std::string_view name, long otherwise) const;
};

enum class Outcome {
  Run,   // go on with `Arguments`
  Help,  // --help was given
  Version,
  Usage,  // a usage error, in `error`
};

// Parses the arguments after the command's name with glibc's getopt_long over the table:
// "--name=value" and "--name value", unambiguous abbreviations of long names, clustered and
// attached short options ("-qj4", "-j 4"), options after operands, and "--" ending the
// options. A usage error is one line in *error naming the argument, masked for a terminal.
// Text options are checked for their form only; whether a song has the tracks named is for
// the command.
Outcome Parse(Program program, int argc, const char* const* argv, Arguments& out,
              std::string* error);

// "SECONDS" (with a fraction) or "M:SS(.fraction)" as microseconds; false when it is neither.
bool ParseTime(std::string_view text, uint64_t* us);
// True when `text` is a list of track numbers and ranges such as 1,4,6-9.
bool IsTrackList(std::string_view text);

// --- The documents made from the table ---

// The text of `vaq COMMAND --help` or `vaqplay --help`.
std::string HelpText(Program program);
// The text of `vaq --help`.
std::string VaqHelpText();
// A manual page's options and keys for `program`, in roff: one .TP paragraph each.
std::string ManOptions(Program program);
std::string ManKeys(Program program);
// The bash completion of `vaq` or of vaqplay (a script for bash-completion's folder).
std::string BashCompletion(bool vaqplay);
// The README's option table in Markdown.
std::string ReadmeTable();

}  // namespace vaq::options
