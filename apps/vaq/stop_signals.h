// The signals that stop a command writing files (SIGINT, SIGTERM, SIGHUP): taken as a
// request, so that the command stops at its next block, removes what it has not finished,
// says so in one line, and then ends by that signal as its default action would have.
#pragma once

#include <csignal>
#include <string>

namespace vaq::cli {

inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Catches the stop signals from here on (those ignored from the start, as in a background job
// of a script, stay ignored).
void CatchStopSignals();
// The stop signal received, 0 while none has been.
int StopSignal();
// "vaq COMMAND: stopped by SIGINT; WHAT" on stderr, masked for the terminal.
void SayStopped(const char* command, int sig, const std::string& what);
// Ends the process by `sig` (the shell sees 128 + sig).
[[noreturn]] void EndBy(int sig);

}  // namespace vaq::cli
