// Marks the code that runs on a real-time thread (PipeWire's data thread): there it may take
// no lock, allocate nothing and wait for no other thread. The mark costs a thread-local
// counter; tests watch what happens inside it.
#pragma once

namespace vaq::audio {

inline thread_local int tRealTimeDepth = 0;

class RealTimeSection {
 public:
  RealTimeSection() { ++tRealTimeDepth; }
  ~RealTimeSection() { --tRealTimeDepth; }
  RealTimeSection(const RealTimeSection&) = delete;
  RealTimeSection& operator=(const RealTimeSection&) = delete;
};

inline bool InRealTimeSection() { return tRealTimeDepth > 0; }

}  // namespace vaq::audio
