// Qt's worker threads (image blending into the backing store, the file dialog's file-info
// gatherer) synchronise through Qt's own atomics, which ThreadSanitizer cannot see. Their
// reports lie wholly inside the Qt libraries; the player's code stays unsuppressed. Built
// into the binary so that it holds however the tests are started.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so.6\n"
         "race:libQt6Gui.so.6\n"
         "race:libQt6Test.so.6\n";
}
