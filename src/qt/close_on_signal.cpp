#include "qt/close_on_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <csignal>

#include "qt/qt_host.h"

namespace vaq::qt {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
int gWriteFd = -1;

void Handler(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(gWriteFd, &byte, 1);
}

}  // namespace

CloseOnSignal::CloseOnSignal(QtHost& host) : host_(host) {
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  gWriteFd = fds_[1];
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { OnSignal(); });
  struct sigaction action {};
  action.sa_handler = &Handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kSignals) sigaction(sig, &action, nullptr);
}

CloseOnSignal::~CloseOnSignal() {
  if (!notifier_) return;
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

// A modal box in front is dismissed first; its own event loop must have returned before the
// window's close sequence runs, so the close is tried again a moment later.
void CloseOnSignal::TryClose() {
  if (!host_.RequestClose()) QTimer::singleShot(20, notifier_.get(), [this] { TryClose(); });
}

}  // namespace vaq::qt
