// ThreadSanitizer's suppressions for vaqplay and every test binary, used by thread sanitizer
// builds (elsewhere nothing calls it). Qt's worker threads (painting into the backing store,
// the file dialog's file-info gatherer, the D-Bus connection thread of the media controls and
// its GLib event loop) synchronise through Qt's, GLib's and libdbus's own atomics and locks,
// which ThreadSanitizer cannot see, and on X11 the event-queue thread and the main thread
// share libxcb's buffers the same way; libpulse shares a ring buffer in memory with the
// server (its srbchannel) through its own atomics and semaphores. These reports lie wholly
// inside those libraries. The player's own code stays unsuppressed.
// The sanitizer runtime looks this hook up by its reserved name.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __tsan_default_suppressions();
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so.6\n"
         "race:libQt6Gui.so.6\n"
         "race:libQt6Test.so.6\n"
         "race:libQt6XcbQpa.so.6\n"
         "race:libxcb.so.1\n"
         "race:libQt6DBus.so.6\n"
         "race:libglib-2.0.so.0\n"
         "race:libdbus-1.so.3\n"
         "race:libpulsecommon-16.1.so\n"
         "race:libpulse.so.0\n"
         "deadlock:libdbus-1.so.3\n";
}
