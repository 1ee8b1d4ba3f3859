// The documents made from the table: --help, the manual pages' options and keys, the bash
// completion and the README's option table.
#include <cctype>
#include <string>
#include <vector>

#include "options/options.h"

namespace vaq::options {
namespace {

// Builds the user-facing texts as plain strings from the option, key and command tables; nothing
// is printed and no state is kept between calls. The help functions pick a program's entries by
// its bit, pad each entry's head to a fixed column and wrap the help text beside it. The manual
// functions pass table text through the roff escaping, and the completion script is put together
// from word lists, value arms and operand commands. Entries keep the order of their table, so
// reordering the table reorders the documents.
constexpr size_t kWidth = 79;   // of a help text
constexpr size_t kHelpAt = 24;  // the column where an option's help begins

// The pointers refer to the table's own entries, not to copies, so they last as long as the table
// does.
std::vector<const Option*> OptionsOf(Program program) {
  std::vector<const Option*> out;
  for (const Option& o : AllOptions()) {
    if (o.programs & program) out.push_back(&o);
  }
  return out;
}

// Gives one element more than there are newlines: "a\n\nb" yields "a", "" and "b", and an empty
// text yields one empty line. The text must not be null.
std::vector<std::string> Lines(const char* text) {
  std::vector<std::string> out;
  std::string line;
  for (const char* c = text; *c; ++c) {
    if (*c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += *c;
    }
  }
  out.push_back(line);
  return out;
}

// `text` wrapped at kWidth: the first line after `first` (already `column` wide), the
// others indented by `indent`.
std::string Wrapped(const std::string& first, size_t column, const std::string& text,
                    size_t indent) {
  std::string out = first;
  size_t at = column;
  size_t start = 0;
  // True until the current line has a word. That word goes in without a space or a width test, so
  // one longer than the line stays whole instead of wrapping forever.
  bool lineEmpty = true;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the joining space: at column 70 a word of 8 ends at 79 and stays, while one of 9
    // would reach 80 and moves to the next line.
    if (!lineEmpty && at + 1 + word.size() > kWidth) {
      out += "\n" + std::string(indent, ' ');
      at = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++at;
    }
    out += word;
    at += word.size();
    lineEmpty = false;
    // Skips the space; after the last word this is text.size() + 1, which ends the loop.
    start = end + 1;
  }
  return out + "\n";
}

// Each line of the text is a paragraph wrapped on its own, and an empty line comes out as the
// blank line between two paragraphs.
std::string Paragraphs(const char* text) {
  std::string out;
  for (const std::string& p : Lines(text)) out += p.empty() ? "\n" : Wrapped("", 0, p, 0);
  return out;
}

// The default joins the help before wrapping, so it may break across lines like the rest:
// "threads" with fallback "4" becomes "threads (default: 4)".
std::string HelpLine(const Option& o) {
  std::string help = o.help;
  if (o.fallback) help += std::string(" (default: ") + o.fallback + ")";
  return help;
}

// "-j, --jobs N" as the help lists it.
std::string Written(const Option& o) {
  std::string out;
  if (o.shortName) out += std::string("-") + o.shortName;
  if (o.shortName && o.name) out += ", ";
  if (o.name) out += std::string("--") + o.name;
  // The value follows once, after the last spelling, whereas the README table repeats it for each.
  out += ValueSuffix(o);
  return out;
}

// roff text: backslashes and dashes escaped, and a line that would begin with a control
// character kept as text.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Escaping goes character by character into a new string, so the backslashes added here are
    // not escaped again.
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // Runs after the loop so that the backslash of the zero-width \& stays a roff escape. Only the
  // start of the text is tested, so the text should be a single line.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// Both spellings are separate words, as compgen -W expects: "-j --jobs -q".
std::string Words(const std::vector<const Option*>& options) {
  std::string out;
  for (const Option* o : options) {
    if (o->shortName) out += std::string(out.empty() ? "" : " ") + "-" + o->shortName;
    if (o->name) out += std::string(out.empty() ? "" : " ") + "--" + o->name;
  }
  return out;
}

std::string Commands(uint32_t programs) {
  // Needs every bit of kEveryProgram; an option that all vaq commands take but vaqplay does not is
  // still listed command by command.
  if ((programs & kEveryProgram) == kEveryProgram) return "all";
  std::string out;
  for (const Command& c : AllCommands()) {
    if (programs & c.program) out += (out.empty() ? "" : ", ") + std::string(c.name);
  }
  return out;
}

// The bash pattern of the files a command takes: "!*.@(vaq|VAQ|vlq|VLQ)".
std::string FilePattern(const char* extensions) {
  std::string alternatives;
  for (const std::string& e : Lines(extensions)) {
    size_t start = 0;
    while (start < e.size()) {
      size_t end = e.find(' ', start);
      if (end == std::string::npos) end = e.size();
      std::string word = e.substr(start, end - start), upper = word;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      alternatives += (alternatives.empty() ? "" : "|") + word + "|" + upper;
      start = end + 1;
    }
  }
  // compgen -X drops the names that match its pattern; the leading "!" inverts that, so only names
  // with these extensions remain.
  return "!*.@(" + alternatives + ")";
}

// The case arms that complete an option's value, for `prefix` ("render:" in vaq's script).
std::string ValueArms(const std::vector<const Option*>& options, const std::string& prefix) {
  std::string out;
  for (const Option* o : options) {
    // Neither kind takes its value from the next word (an optional one is attached with "="), so
    // what follows is completed as an option or operand and needs no arm.
    if (o->kind == ValueKind::Flag || o->kind == ValueKind::OptionalDecimal) continue;
    std::string pattern;
    // The prefix goes on both alternatives, since each is matched whole against "$cmd:$prev":
    // "render:-j|render:--jobs".
    if (o->shortName) pattern += prefix + "-" + o->shortName;
    if (o->name) pattern += (pattern.empty() ? "" : "|") + prefix + "--" + o->name;
    out += "    " + pattern + ")\n";
    switch (o->completion) {
      case Completion::Words:
        // An option completed by words must have `choices` set, as a null pointer cannot become a
        // string.
        out += "      COMPREPLY=($(compgen -W '" + std::string(o->choices) + "' -- \"$cur\"))\n";
        break;
      case Completion::File:
        out +=
            "      compopt -o filenames 2>/dev/null\n      COMPREPLY=($(compgen -f -- \"$cur\"))\n";
        break;
      case Completion::Folder:
        out +=
            "      compopt -o filenames 2>/dev/null\n      COMPREPLY=($(compgen -d -- \"$cur\"))\n";
        break;
      // The arm is still written: its return keeps options and files from being offered where a
      // value is due.
      case Completion::Nothing:
        break;
    }
    out += "      return ;;\n";
  }
  return out;
}

// An empty operandFiles means any file. Otherwise folders are added by a second compgen, because
// the extension filter drops them and the user could not descend into them.
std::string Operands(const Command& c) {
  if (!*c.operandFiles) return "COMPREPLY=($(compgen -f -- \"$cur\"))";
  return "COMPREPLY=($(compgen -f -X '" + FilePattern(c.operandFiles) +
         "' -- \"$cur\") $(compgen -d -- \"$cur\"))";
}

}  // namespace

// `program` must be a single bit, not a mask: it is looked up as one command and compared with
// kVaqplay by equality.
std::string HelpText(Program program) {
  const Command& command = CommandOf(program);
  const std::string name = ProgramName(program);
  std::string out;
  const std::vector<std::string> forms = Lines(command.synopsis);
  for (size_t i = 0; i < forms.size(); ++i) {
    // Both leads are seven characters wide, so the program names line up.
    out += (i == 0 ? "Usage: " : "  or:  ") + name + " [OPTION]... " + forms[i] + "\n";
  }
  out += "\n" + Paragraphs(command.description);
  out += "\nOptions:\n";
  for (const Option* o : OptionsOf(program)) {
    // Four spaces stand in for "-j, ", which aligns the long names whether or not there is a short
    // one.
    std::string head = "  " + std::string(o->shortName ? "" : "    ") + Written(*o);
    // Keeps at least two spaces before the help: a head of 22 characters fits exactly, while one
    // of 23 gets its own line and the help starts on the next.
    if (head.size() + 2 > kHelpAt) {
      out += head + "\n";
      head.clear();
    }
    // Only ever pads, since a longer head has been written out and cleared above.
    head.resize(kHelpAt, ' ');
    out += Wrapped(head, kHelpAt, HelpLine(*o), kHelpAt);
  }
  // Gathered apart from `out` so that the heading is left out when the program has no keys.
  std::string keys;
  for (const Key& k : AllKeys()) {
    if (!(k.programs & program)) continue;
    std::string head = "  " + std::string(k.keys);
    if (head.size() + 2 > kHelpAt) {
      keys += head + "\n";
      head.clear();
    }
    head.resize(kHelpAt, ' ');
    keys += Wrapped(head, kHelpAt, k.help, kHelpAt);
  }
  if (!keys.empty()) out += program == kVaqplay ? "\nIn the window:\n" + keys : "\nKeys:\n" + keys;
  if (program == kVaqplay) {
    out +=
        "\nEnvironment:\n"
        "  VAQPLAY_PORT_BUS      'hardware' or 'emulated' (default); the options win\n"
        "  VAQPLAY_CONFIG_DIR    directory of the settings file rodazed.ini\n"
        "                        (default $XDG_CONFIG_HOME/vaqplay, or ~/.config/vaqplay)\n"
        "  SDL_AUDIODRIVER       pipewire, pulseaudio: the player's own outputs; any\n"
        "                        other driver plays through SDL2\n";
  }
  // 130 and 143 are 128 plus the signal number, SIGINT being 2 and SIGTERM 15.
  out += "\n" +
         Wrapped("", 0,
                 std::string("Exit status: 0 done, 1 failed, 2 a wrong command line") +
                     (program == kVaqplay ? "." : "; 130 or 143 when Ctrl+C or SIGTERM ended it."),
                 0);
  return out;
}

std::string VaqHelpText() {
  std::string out =
      "Usage: vaq COMMAND [OPTION]... [ARGUMENT]...\nInspect, play and render VAQ FM "
      "songs.\n\nCommands:\n";
  for (const Command& c : AllCommands()) {
    if (c.program == kVaqplay) continue;
    std::string head = "  " + std::string(c.name);
    // Leaves room for names of up to 12 characters; "opl-render" ends at 12 with its indent and
    // gets two spaces. A longer name would be cut here.
    head.resize(14, ' ');
    out += head + c.summary + "\n";
  }
  out +=
      "\nOptions:\n  -h, --help    show this help and exit\n      --version show the version and "
      "exit\n"
      "\nRun 'vaq COMMAND --help' for the options of one command.\n";
  return out;
}

std::string ManOptions(Program program) {
  std::string out;
  for (const Option* o : OptionsOf(program)) {
    std::string head;
    if (o->shortName) head += std::string("\\fB\\-") + o->shortName + "\\fR";
    if (o->shortName && o->name) head += ", ";
    // The leading dashes are escaped by hand because they are not part of the name; Roff takes
    // care of those inside it.
    if (o->name) head += "\\fB\\-\\-" + Roff(o->name) + "\\fR";
    if (o->kind == ValueKind::OptionalDecimal) {
      head += "[=\\fI" + Roff(o->value) + "\\fR]";
    } else if (o->value) {
      head += " \\fI" + Roff(o->value) + "\\fR";
    }
    std::string help = Roff(o->help);
    // Capitalising after the escaping is harmless: toupper leaves a leading backslash alone. The
    // cast is needed because toupper is undefined for negative char values.
    help[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(help[0])));
    // .TP takes the next line as the tag and what follows as the indented body, so the head must
    // stay on one line. The period is added here, so the table's help should not end in one.
    out += ".TP\n" + head + "\n" + help + ".\n";
    if (o->fallback) out += "Default: " + Roff(o->fallback) + ".\n";
  }
  return out;
}

std::string ManKeys(Program program) {
  std::string out;
  for (const Key& k : AllKeys()) {
    if (!(k.programs & program)) continue;
    std::string help = Roff(k.help);
    help[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(help[0])));
    out += ".TP\n\\fB" + Roff(k.keys) + "\\fR\n" + help + ".\n";
  }
  return out;
}

std::string BashCompletion(bool vaqplay) {
  std::string out = "# bash completion for " + std::string(vaqplay ? "vaqplay" : "vaq") +
                    ", written from the programs' option table.\n\n";
  if (vaqplay) {
    const std::vector<const Option*> options = OptionsOf(kVaqplay);
    // The value arms come first and return, so a word after an option that takes a value is never
    // completed as an option name or operand.
    out +=
        "_vaqplay() {\n  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "  case $prev in\n" +
        ValueArms(options, "") +
        "  esac\n"
        "  if [[ $cur == -* ]]; then\n    COMPREPLY=($(compgen -W '" +
        Words(options) +
        " --' -- \"$cur\"))\n"
        "    return\n  fi\n  compopt -o filenames 2>/dev/null\n  " +
        Operands(CommandOf(kVaqplay)) + "\n}\ncomplete -F _vaqplay vaqplay\n";
    return out;
  }
  // One pass over the commands fills four strings, because each command adds to four separate
  // places in the script.
  std::string names, arms, optionArms, operandArms;
  for (const Command& c : AllCommands()) {
    if (c.program == kVaqplay) continue;
    names += std::string(names.empty() ? "" : " ") + c.name;
    const std::vector<const Option*> options = OptionsOf(c.program);
    // With the command in the pattern, an option shared by several commands gets an arm for each
    // of them.
    arms += ValueArms(options, std::string(c.name) + ":");
    optionArms += "      " + std::string(c.name) + ") COMPREPLY=($(compgen -W '" + Words(options) +
                  " --' -- \"$cur\")) ;;\n";
    operandArms += "    " + std::string(c.name) + ") " + Operands(c) + " ;;\n";
  }
  // Word 1 is the command itself, so it is completed from the names and returns before `cmd` is
  // used to choose an arm.
  out +=
      "_vaq() {\n  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} "
      "cmd=${COMP_WORDS[1]}\n"
      "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n    COMPREPLY=($(compgen -W '" +
      names +
      " --help --version' -- \"$cur\"))\n    return\n  fi\n"
      "  case \"$cmd:$prev\" in\n" +
      arms +
      "  esac\n"
      "  if [[ $cur == -* ]]; then\n    case $cmd in\n" +
      optionArms +
      "    esac\n    return\n  fi\n"
      "  compopt -o filenames 2>/dev/null\n  case $cmd in\n" +
      operandArms +
      "    *) COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n  esac\n}\ncomplete -F _vaq vaq\n";
  return out;
}

std::string ReadmeTable() {
  const auto cell = [](const std::string& text) {
    std::string out;
    // A bare "|" would end the Markdown cell, so "a|b" is written "a\|b".
    for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
  };
  std::string out = "| option | commands | default | what |\n| --- | --- | --- | --- |\n";
  for (const Option& o : AllOptions()) {
    const std::string value = ValueSuffix(o);
    std::string spelled;
    // The value is repeated inside each code span, giving "`-j N`, `--jobs N`".
    if (o.shortName) spelled += std::string("`-") + o.shortName + value + "`";
    if (o.shortName && o.name) spelled += ", ";
    if (o.name) spelled += std::string("`--") + o.name + value + "`";
    out += "| " + cell(spelled) + " | " + Commands(o.programs) + " | " +
           cell(o.fallback ? o.fallback : "") + " | " + cell(o.help) + " |\n";
  }
  return out;
}

}  // namespace vaq::options
