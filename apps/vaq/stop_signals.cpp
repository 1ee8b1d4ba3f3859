/*
 * Turns a stop signal into a number that the command polls. After CatchStopSignals the handler
 * only stores the signal in gStop, and StopSignal reads it. Cleaning up is left to the command,
 * which can then call SayStopped and finally EndBy.
 */
#include "stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/terminal_text.h"

namespace vaq::cli {
namespace {

std::atomic<int> gStop{0};

void OnStopSignal(int sig) { gStop.store(sig); }

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return "a signal";
}

}  // namespace

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  // Lets interrupted calls such as write resume where the system allows it.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int sig : kStopSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      sigaction(sig, &action, nullptr);
  }
}

int StopSignal() { return gStop.load(); }

void SayStopped(const char* command, int sig, const std::string& what) {
  std::fprintf(stderr, "vaq %s: stopped by %s; %s\n", command, SignalName(sig),
               platform::Printable(what).c_str());
}

void EndBy(int sig) {
  std::fflush(stderr);
  // The default action must be back and the signal unblocked before raise, or the process would
  // not die by it. _Exit is the fallback, giving 130 for SIGINT (2).
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  std::_Exit(128 + sig);
}

}  // namespace vaq::cli
