// SIGTERM (a session logging out) and SIGINT close the window as its close button does, so
// that the close sequence runs and the settings are written.
#pragma once

#include <memory>

class QSocketNotifier;

namespace vaq::qt {

class QtHost;

// Takes the two signals from the start: call it first thing in main, before any thread
// starts. They are blocked, so that every thread started later (Qt's, SDL's, the timer's)
// leaves them to the window's thread; one that arrives before the window exists waits,
// pending, and closes the window once it is there.
void TakeTerminationSignals();

// While it lives, the two signals reach the host's window through a self-pipe: the handler
// only writes a byte, and the Qt event loop does the rest. A close asked for by a signal
// never waits on a box: a settings file that cannot be written is one line on stderr, and
// the window ends all the same (SettingsLost then says so, for the exit status).
class CloseOnSignal {
 public:
  explicit CloseOnSignal(QtHost& host);
  ~CloseOnSignal();
  CloseOnSignal(const CloseOnSignal&) = delete;
  CloseOnSignal& operator=(const CloseOnSignal&) = delete;

  bool SettingsLost() const { return settings_lost_; }

 private:
  void OnSignal();
  void TryClose();

  QtHost& host_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  bool settings_lost_ = false;
};

}  // namespace vaq::qt
