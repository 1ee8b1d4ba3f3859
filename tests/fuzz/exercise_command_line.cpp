// vaqplay's command line over arbitrary arguments: what it is parsed into, written back as
// arguments, must parse into the same again.
#include <cstdlib>
#include <vector>

#include "fuzz/exercise.h"
#include "options/options.h"
#include "playlist/command_line.h"

namespace vaq::fuzz {
namespace {

using playlist::CCommandLineInfo;
using playlist::ShellCommand;

// Tested before each byte, so the split stops once there are 65 pieces; the 65th is then empty and
// the remaining bytes are dropped.
constexpr size_t kMaxArguments = 64;

std::vector<std::string> SplitAtNul(const uint8_t* data, size_t size) {
  // Starting with one empty argument means empty input gives one empty argument, and a NUL at the
  // end gives an empty last one: "a", NUL, NUL, "b" becomes "a", "", "b".
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size && args.size() <= kMaxArguments; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  return args;
}

// The first argument sits at argv[0], with no program name before it, and no null pointer ends the
// array: the count alone bounds it. The pointers are into the strings of args, which must stay
// unchanged during the call.
CCommandLineInfo Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  CCommandLineInfo info;
  playlist::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), info);
  return info;
}

// The arguments that ask for what `info` holds.
std::vector<std::string> Arguments(const CCommandLineInfo& info) {
  std::vector<std::string> args;
  if (info.showHelp) args.emplace_back("--help");
  if (info.showVersion) args.emplace_back("--version");
  // Written even when the input named no bus, so the second parse does not rest on a default.
  args.emplace_back(info.portBus == playlist::PortBusChoice::Hardware ? "--hardware"
                                                                      : "--emulated");
  switch (info.m_nShellCommand) {
    case ShellCommand::FilePrint:
      args.emplace_back("-p");
      break;
    case ShellCommand::FilePrintTo:
      args.emplace_back("-pt");
      break;
    case ShellCommand::FileDDE:
      args.emplace_back("-dde");
      break;
    // These two have no switch of their own; the presence or absence of a file name below tells
    // them apart.
    case ShellCommand::FileNew:
    case ShellCommand::FileOpen:
      break;
  }
  // FileOpen counts even with an empty name: "--" and "" are then written, so the empty operand is
  // not lost.
  const bool haveFile =
      info.m_nShellCommand == ShellCommand::FileOpen || !info.m_strFileName.empty();
  if (haveFile) {
    args.emplace_back("--");
    args.push_back(info.m_strFileName);
  }
  return args;
}

// The error text is left out: the first parse may have one, while the caller requires the second
// to have none.
bool Same(const CCommandLineInfo& a, const CCommandLineInfo& b) {
  return a.m_nShellCommand == b.m_nShellCommand && a.m_strFileName == b.m_strFileName &&
         a.showHelp == b.showHelp && a.showVersion == b.showVersion && a.portBus == b.portBus;
}

// The same arguments for each vaq command: a usage error is one line with no control byte,
// and every operand given comes back as an operand.
std::string ExerciseVaqCommands(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  for (const options::Program program :
       {options::kInfo, options::kPlay, options::kRender, options::kVgm}) {
    options::Arguments parsed;
    std::string error;
    const options::Outcome outcome =
        options::Parse(program, static_cast<int>(argv.size()), argv.data(), parsed, &error);
    for (const char c : error) {
      // Without the cast, a signed char of 0x80 or more would be negative and count as a control
      // byte.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        return "a control byte in the usage error: " + error;
    }
    if (outcome == options::Outcome::Usage && error.empty())
      return "a usage error that says nothing";
    for (const std::string& operand : parsed.operands) {
      bool given = false;
      for (const std::string& a : args) given = given || a == operand;
      if (!given) return "an operand that was not given: " + operand;
    }
  }
  return {};
}

}  // namespace

std::string ExerciseCommandLine(const uint8_t* data, size_t size) {
  ::unsetenv(playlist::kPortBusVariable);
  const std::vector<std::string> args = SplitAtNul(data, size);
  const CCommandLineInfo first = Parse(args);
  if (first.error.find('\n') != std::string::npos) return "error message of more than one line";
  // An empty name passes at once, since it may mean that no file was given; any other must equal a
  // whole argument.
  bool fileAmongArgs = first.m_strFileName.empty();
  for (const std::string& a : args) fileAmongArgs = fileAmongArgs || a == first.m_strFileName;
  if (!fileAmongArgs) return "file name that is not one of the arguments";
  // Done even when the first parse reported an error, so what it left in the result must survive
  // the round trip too.
  const CCommandLineInfo again = Parse(Arguments(first));
  if (!again.error.empty()) return "written arguments give an error: " + again.error;
  if (!Same(first, again)) return "written arguments parse differently";
  return ExerciseVaqCommands(args);
}

}  // namespace vaq::fuzz
