// The arguments of one run parsed over the table with glibc's getopt_long, and each value
// checked for its kind.
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "options/options.h"
#include "platform/terminal_text.h"

namespace vaq::options {
namespace {

// getopt_long keeps its place in process-wide variables: one parse at a time.
std::mutex gGetoptLock;

// Short options and long options without one get codes above any character.
constexpr int kLongOnly = 0x100;

// User text in the messages below goes through platform::Printable first, so a message shows what
// was typed in the form that function gives it.
std::string Quoted(std::string_view text) { return "'" + platform::Printable(text) + "'"; }

// strtol itself would skip leading blanks and take a plus sign, so both are turned away first;
// "-5" passes. *out may be written even when the result is false.
bool ParseInteger(const std::string& text, long* out) {
  if (text.empty() || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])))
    return false;
  char* end = nullptr;
  // strtol reports overflow only through errno and never clears it, so an old value must go first.
  errno = 0;
  *out = std::strtol(text.c_str(), &end, 10);
  // The end test refuses "12x" (stops at the x) and "abc" (nothing read); the errno test refuses a
  // number too large for a long.
  return *end == '\0' && errno == 0;
}

bool ParseDecimal(const std::string& text, double* out) {
  if (text.empty() || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])))
    return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtod(text.c_str(), &end);
  // strtod also reads "inf" and "nan", which isfinite refuses; "1e999" fails by errno.
  return *end == '\0' && errno == 0 && std::isfinite(*out);
}

// "a, b, c or d" of the words of `choices`, for a message.
std::string Alternatives(const char* choices) {
  std::vector<std::string> words;
  for (const char* at = choices; *at;) {
    const char* end = std::strchr(at, ' ');
    words.emplace_back(at, end ? static_cast<size_t>(end - at) : std::strlen(at));
    if (!end) break;
    at = end + 1;
  }
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    // The first word gets nothing before it and the last gets " or ": "pipewire pulse sdl" becomes
    // "pipewire, pulse or sdl", and "on off" becomes "on or off".
    out += i == 0 ? "" : i + 1 == words.size() ? " or " : ", ";
    out += words[i];
  }
  return out;
}

bool IsChoice(const char* choices, const std::string& value) {
  const size_t n = value.size();
  // strstr finds an empty string everywhere, even at the terminator, and the loop would then step
  // past the end of `choices`.
  if (n == 0) return false;
  for (const char* at = choices; (at = std::strstr(at, value.c_str())) != nullptr; ++at) {
    // A hit must begin at a word's start and end at a word's end: "og" is found inside "ogg" but
    // the next character is a 'g', so the search goes on one character later.
    const bool starts = at == choices || at[-1] == ' ';
    if (starts && n > 0 && (at[n] == ' ' || at[n] == '\0')) return true;
  }
  return false;
}

// Empty when `value` is one `option` takes; otherwise what is wrong, in one line.
std::string CheckValue(const Option& option, const std::string& value) {
  const std::string name = Spelling(option);
  long n = 0;
  switch (option.kind) {
    case ValueKind::Flag:
      return {};
    case ValueKind::Integer:
      if (ParseInteger(value, &n) && n >= option.min && n <= option.max) return {};
      return name + " must be " + std::to_string(option.min) + ".." + std::to_string(option.max) +
             ", not " + Quoted(value);
    case ValueKind::OptionalDecimal:
      // Parse passes an empty string when the option stands alone, as in a bare --normalize;
      // anything else is checked as a Decimal.
      if (value.empty()) return {};
      [[fallthrough]];
    case ValueKind::Decimal: {
      double d = 0;
      if (ParseDecimal(value, &d) && d >= static_cast<double>(option.min) &&
          d <= static_cast<double>(option.max)) {
        return {};
      }
      return name + " must be a number from " + std::to_string(option.min) + " to " +
             std::to_string(option.max) + ", not " + Quoted(value);
    }
    case ValueKind::Rate:
      // The table's choices for a Rate are not consulted here: 22050 passes by its range alone.
      if (value == "native" || (ParseInteger(value, &n) && n >= option.min && n <= option.max))
        return {};
      return name + " must be " + std::to_string(option.min) + ".." + std::to_string(option.max) +
             " or 'native', not " + Quoted(value);
    case ValueKind::Choice:
      if (IsChoice(option.choices, value)) return {};
      return name + " must be " + Alternatives(option.choices) + ", not " + Quoted(value);
    case ValueKind::Time: {
      uint64_t us = 0;
      if (ParseTime(value, &us)) return {};
      return name + " takes seconds or m:ss, not " + Quoted(value);
    }
    case ValueKind::Tracks:
      if (IsTrackList(value)) return {};
      return name + " takes track numbers such as 1,4,6-9, not " + Quoted(value);
    case ValueKind::Text:
      if (!value.empty()) return {};
      return name + " needs " + option.value;
  }
  return {};
}

// The long options of `program` whose names begin with `prefix` (an abbreviation).
std::vector<const Option*> Matching(Program program, std::string_view prefix) {
  std::vector<const Option*> found;
  for (const Option& o : AllOptions()) {
    if ((o.programs & program) && o.name &&
        std::string_view(o.name).substr(0, prefix.size()) == prefix) {
      // An exact name wins over longer names that begin with it, as in getopt_long itself, so it
      // is returned alone.
      if (std::string_view(o.name) == prefix) return {&o};
      found.push_back(&o);
    }
  }
  return found;
}

// What getopt_long refused ('?'), from its optopt: 0 for a long option it does not know or
// that is ambiguous (then `arg` is that argument), a code of ours for a long flag given a value,
// and otherwise a short option it does not know.
std::string Refused(Program program, const char* arg, int shortCode, const Option* flag) {
  // `flag` is found from optopt, which getopt_long sets to an option's code when a flag was
  // written with a value, as in --json=1.
  if (flag) return Spelling(*flag) + " takes no value";
  if (shortCode != 0 || !arg)
    return "unknown option " + Quoted(std::string("-") + static_cast<char>(shortCode));
  const std::string_view text(arg);
  const size_t equals = text.find('=');
  // Drops the two dashes and any "=value": "--re=5" has its '=' at 4, so two characters from 2
  // give "re". For render that matches --repeat and --replaygain, and the message names both.
  const std::string_view name =
      text.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
  const std::vector<const Option*> found = Matching(program, name);
  if (found.size() > 1 && text.substr(0, 2) == "--") {
    std::string names;
    for (const Option* o : found) names += (names.empty() ? "" : ", ") + Spelling(*o);
    return "option " + Quoted(text.substr(0, name.size() + 2)) + " is ambiguous (" + names + ")";
  }
  return "unknown option " + Quoted(text);
}

}  // namespace

// A two-character name with a dash, such as "-o", is compared with the short option; any other is
// a long name without dashes. The last one given wins, and nullopt means it was not given.
std::optional<std::string> Arguments::Value(std::string_view name) const {
  std::optional<std::string> last;
  for (const Given& g : given) {
    const bool same = name.size() == 2 && name[0] == '-' ? g.option->shortName == name[1]
                                                         : g.option->name && name == g.option->name;
    if (same) last = g.value;
  }
  return last;
}

// Converts without checking, since Parse stores only values that passed CheckValue. A word such as
// "native" gives 0, so a caller that must tell it apart asks Value first.
long Arguments::Number(std::string_view name, long otherwise) const {
  const std::optional<std::string> v = Value(name);
  return v ? std::strtol(v->c_str(), nullptr, 10) : otherwise;
}

// `argv` holds the arguments without the program's name. `out` keeps pointers into the static
// option table, so it stays valid after the call; on Outcome::Usage it may be partly filled.
Outcome Parse(Program program, int argc, const char* const* argv, Arguments& out,
              std::string* error) {
  out = Arguments{};
  std::vector<const Option*> mine;
  for (const Option& o : AllOptions()) {
    if (o.programs & program) mine.push_back(&o);
  }
  // "-" first: operands come back in their place as code 1, whatever POSIXLY_CORRECT says;
  // ":" next: a missing value comes back as ':'.
  std::string shorts = "-:";
  std::vector<option> longs;
  for (size_t i = 0; i < mine.size(); ++i) {
    const Option& o = *mine[i];
    // An option with both forms has one code, so -j and --jobs arrive alike. One without a short
    // form gets 0x100 plus its index in `mine`, which optionOf must compute the same way.
    const int code = o.shortName ? o.shortName : kLongOnly + static_cast<int>(i);
    // A colon after the letter asks for a value: render gets "-:o:j:qh".
    if (o.shortName) shorts += std::string(1, o.shortName) + (o.kind == ValueKind::Flag ? "" : ":");
    const int has = o.kind == ValueKind::Flag              ? no_argument
                    : o.kind == ValueKind::OptionalDecimal ? optional_argument
                                                           : required_argument;
    if (o.name) longs.push_back({o.name, has, nullptr, code});
  }
  // getopt_long finds the end of the list by this zeroed entry.
  longs.push_back({nullptr, 0, nullptr, 0});

  // getopt_long permutes what it is given: a copy of the arguments, after a program name.
  std::vector<std::string> copies(argv, argv + argc);
  std::vector<char*> args{const_cast<char*>("vaq")};
  for (std::string& c : copies) args.push_back(c.data());
  args.push_back(nullptr);

  const auto optionOf = [&](int code) -> const Option* {
    for (size_t i = 0; i < mine.size(); ++i) {
      if (code == (mine[i]->shortName ? mine[i]->shortName : kLongOnly + static_cast<int>(i)))
        return mine[i];
    }
    return nullptr;
  };

  // Held until the return, because optarg, optopt and optind are read after each call too.
  const std::lock_guard<std::mutex> lock(gGetoptLock);
  optind = 0;  // glibc: start afresh
  // Keeps getopt_long from printing its own messages; the caller gets one through `error`.
  opterr = 0;
  const int count = static_cast<int>(args.size()) - 1;
  bool help = false, version = false;
  std::string problem;
  for (int code; problem.empty() && (code = getopt_long(count, args.data(), shorts.c_str(),
                                                        longs.data(), nullptr)) != -1;) {
    if (code == 1) {
      out.operands.emplace_back(optarg);
      continue;
    }
    if (code == '?') {
      // A refused long option has already been stepped over, so it is the argument before optind.
      problem = Refused(program, args[static_cast<size_t>(optind - 1)], optopt, optionOf(optopt));
      continue;
    }
    if (code == ':') {
      const Option* missing = optionOf(optopt);
      problem = missing ? Spelling(*missing) + " needs " + missing->value
                        : std::string("an option needs a value");
      continue;
    }
    const Option* given = optionOf(code);
    if (!given) continue;
    // optarg is null for an optional value left out, and a string cannot be built from null.
    const std::string value =
        given->kind == ValueKind::Flag || !optarg ? std::string() : std::string(optarg);
    problem = CheckValue(*given, value);
    if (!problem.empty()) break;
    if (given->name && !std::strcmp(given->name, "help")) help = true;
    if (given->name && !std::strcmp(given->name, "version")) version = true;
    out.given.push_back({given, value});
  }
  // After "--" getopt_long returns -1 and leaves the rest unread from optind on; they are operands
  // even if they begin with '-'.
  for (int i = optind; problem.empty() && i < count; ++i)
    out.operands.emplace_back(args[static_cast<size_t>(i)]);
  // --help and --version are answered wherever they stand, even beside a mistake.
  if (help) return Outcome::Help;
  if (version) return Outcome::Version;
  if (!problem.empty()) {
    if (error) *error = problem;
    return Outcome::Usage;
  }
  return Outcome::Run;
}

// Writes *us only on success, rounded to the nearest microsecond: "1:05.5" is 1 * 60,000,000 +
// 5,500,000 = 65,500,000.
bool ParseTime(std::string_view view, uint64_t* us) {
  const std::string text(view);
  const size_t colon = text.find(':');
  const std::string secondsPart = colon == std::string::npos ? text : text.substr(colon + 1);
  long minutes = 0;
  if (colon != std::string::npos) {
    char* end = nullptr;
    minutes = std::strtol(text.c_str(), &end, 10);
    if (colon == 0 || end != text.c_str() + colon || text[0] == '-' || text[0] == '+' ||
        minutes > 100000) {
      return false;
    }
  }
  // Requiring a digit or a point first keeps out what strtod would take: blanks, signs, "inf" and
  // "nan".
  if (secondsPart.empty() ||
      !(std::isdigit(static_cast<unsigned char>(secondsPart[0])) || secondsPart[0] == '.')) {
    return false;
  }
  char* end = nullptr;
  const double seconds = std::strtod(secondsPart.c_str(), &end);
  // After a colon the seconds stay below 60 and need two characters before any point, so "1:5"
  // fails and "1:05" passes. Without one, "90" is fine. The limits keep the sum far inside 64
  // bits.
  if (*end != '\0' || !(seconds >= 0) ||
      (colon != std::string::npos &&
       (seconds >= 60 || secondsPart.size() < 2 || secondsPart[1] == '.')) ||
      seconds > 1e7) {
    return false;
  }
  *us = static_cast<uint64_t>(minutes) * 60'000'000 + static_cast<uint64_t>(seconds * 1e6 + 0.5);
  return true;
}

bool IsTrackList(std::string_view text) {
  if (text.empty()) return false;
  size_t at = 0;
  // The test is <= so that a trailing comma leaves one more, empty item, which is refused: "1,"
  // fails at its second item.
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view item = text.substr(at, comma - at);
    const size_t dash = item.find('-');
    const std::string_view first = item.substr(0, dash);
    const std::string_view last = dash == std::string_view::npos ? first : item.substr(dash + 1);
    const auto digits = [](std::string_view s) {
      // Six digits at most keep stol from overflowing, and the empty test keeps it from throwing.
      return !s.empty() && s.size() <= 6 &&
             s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // "6-9" and "4-4" pass, "9-6" does not; in "1-2-3" the last part is "2-3", which is not all
    // digits.
    if (!digits(first) || !digits(last) ||
        std::stol(std::string(last)) < std::stol(std::string(first)))
      return false;
    at = comma + 1;
  }
  return true;
}

}  // namespace vaq::options
