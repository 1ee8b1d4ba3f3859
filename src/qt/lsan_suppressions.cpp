// LeakSanitizer's suppressions for vaqplay and every test binary, used by address sanitizer
// builds (elsewhere nothing calls it). On X, Qt reaches for the session bus through libdbus,
// which keeps its buffers for the life of the process (also those of a connection that found
// no bus); these reports lie wholly inside that library. The player's own code stays
// unsuppressed.
// The sanitizer runtime looks this hook up by its reserved name.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __lsan_default_suppressions();
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so.3\n"; }
