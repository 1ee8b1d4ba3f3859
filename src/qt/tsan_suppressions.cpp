// ThreadSanitizer's suppressions for vaqplay and every test binary, used by thread sanitizer
// builds (elsewhere nothing calls it). Qt's worker threads (painting into the backing store,
// the file dialog's file-info gatherer) synchronise through Qt's own atomics, which
// ThreadSanitizer cannot see, and on X11 the event-queue thread and the main thread share
// libxcb's buffers the same way; these reports lie wholly inside Qt and libxcb. The player's
// own code stays unsuppressed.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so.6\n"
         "race:libQt6Gui.so.6\n"
         "race:libQt6Test.so.6\n"
         "race:libQt6XcbQpa.so.6\n"
         "race:libxcb.so.1\n";
}
