// SIGTERM (a session logging out) and SIGINT close the window as its close button does, so
// that the close sequence runs and the settings are written.
#pragma once

#include <memory>

class QSocketNotifier;

namespace vaq::qt {

class QtHost;

// While it lives, the two signals reach the host's window through a self-pipe: the handler
// only writes a byte, and the Qt event loop does the rest.
class CloseOnSignal {
 public:
  explicit CloseOnSignal(QtHost& host);
  ~CloseOnSignal();
  CloseOnSignal(const CloseOnSignal&) = delete;
  CloseOnSignal& operator=(const CloseOnSignal&) = delete;

 private:
  void OnSignal();
  void TryClose();

  QtHost& host_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vaq::qt
