#include "qt/close_on_signal.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <string>

#include "platform/terminal_text.h"
#include "qt/qt_host.h"

namespace vaq::qt {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
int gWriteFd = -1;

void Handler(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(gWriteFd, &byte, 1);
}

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void TakeTerminationSignals() {
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

CloseOnSignal::CloseOnSignal(QtHost& host) : host_(host) {
  const sigset_t set = TerminationSignals();
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // their default actions, then
    return;
  }
  gWriteFd = fds_[1];
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { OnSignal(); });
  struct sigaction action {};
  action.sa_handler = &Handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kSignals) sigaction(sig, &action, nullptr);
  // Only this thread takes them: a signal that came while they were blocked runs the
  // handler now.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

CloseOnSignal::~CloseOnSignal() {
  if (!notifier_) return;
  // Blocked again, not left to their default: the program is ending as it was asked to.
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int sig : kSignals) sigaction(sig, &action, nullptr);
  notifier_.reset();
  gWriteFd = -1;
  close(fds_[0]);
  close(fds_[1]);
}

void CloseOnSignal::OnSignal() {
  char bytes[64];
  while (read(fds_[0], bytes, sizeof bytes) > 0) {
  }
  TryClose();
}

// A menu or a modal box in front is dismissed first; its own event loop must have returned
// before the window's close sequence runs, so the close is tried again a moment later.
void CloseOnSignal::TryClose() {
  std::string error;
  switch (host_.EndSession(&error)) {
    case QtHost::SessionEnd::Retry:
      QTimer::singleShot(20, notifier_.get(), [this] { TryClose(); });
      break;
    case QtHost::SessionEnd::SettingsLost:
      settings_lost_ = true;
      platform::ErrorLine("vaqplay: %s; the settings were not saved", error.c_str());
      break;
    case QtHost::SessionEnd::Ended:
      break;
  }
}

}  // namespace vaq::qt
