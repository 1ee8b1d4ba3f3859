// Writes the documents that come from the option table, at build time:
//   make_documents man TEMPLATE OUT          a manual page: each line "@OPTIONS cmd@" or
//                                            "@KEYS cmd@" of TEMPLATE replaced by the table's
//   make_documents completion vaq|vaqplay OUT
//   make_documents readme                    the README's option table, on standard output
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "options/options.h"
#include "platform/files.h"

namespace {

using namespace vaq::options;

bool ProgramNamed(const std::string& name, Program* program) {
  for (const Command& c : AllCommands()) {
    if (name == c.name) {
      *program = c.program;
      return true;
    }
  }
  return false;
}

bool Write(const char* path, const std::string& text) {
  std::string error;
  if (vaq::platform::WriteFileAtomic(path, text, &error)) return true;
  std::fprintf(stderr, "make_documents: %s: %s\n", path, error.c_str());
  return false;
}

int Man(const char* templatePath, const char* outPath) {
  std::vector<std::string> lines;
  std::string error;
  if (!vaq::platform::ReadTextLines(templatePath, lines, &error)) {
    std::fprintf(stderr, "make_documents: %s: %s\n", templatePath, error.c_str());
    return 1;
  }
  std::string page;
  for (std::string line : lines) {
    for (const char* marker : {"@OPTIONS ", "@KEYS "}) {
      const size_t n = std::strlen(marker);
      if (line.rfind(marker, 0) != 0 || line.back() != '@') continue;
      Program program{};
      if (!ProgramNamed(line.substr(n, line.size() - n - 1), &program)) {
        std::fprintf(stderr, "make_documents: %s: no such command in '%s'\n", templatePath,
                     line.c_str());
        return 1;
      }
      line = marker[1] == 'O' ? ManOptions(program) : ManKeys(program);
      line.pop_back();  // the newline added below
    }
    page += line + "\n";
  }
  return Write(outPath, page) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "man" && argc == 4) return Man(argv[2], argv[3]);
  if (what == "completion" && argc == 4)
    return Write(argv[3], BashCompletion(!std::strcmp(argv[2], "vaqplay"))) ? 0 : 1;
  if (what == "readme" && argc == 2) {
    std::fputs(ReadmeTable().c_str(), stdout);
    return 0;
  }
  std::fputs("usage: make_documents man TEMPLATE OUT | completion vaq|vaqplay OUT | readme\n",
             stderr);
  return 2;
}
