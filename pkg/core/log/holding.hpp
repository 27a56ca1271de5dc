#pragma once
// Records held back from the console: work done on a worker thread ahead of
// its turn logs into a Holding, and the thread whose turn it is emits the
// records then, so that the log reads as if the work had run in order.

#include <memory>

namespace korvatine::core::log {

/// Keeps every record emitted on this thread, from its creation until Stop
/// (or its end), from the console and the capture sinks (recordings open on
/// the thread still get them). Release emits them, on any thread, in order.
class Holding {
 public:
  Holding();
  ~Holding();
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;
  /// Stops holding, on the thread that created it; the records stay.
  void Stop();
  /// Emits the held records, in order, and forgets them.
  void Release();

 private:
  struct Lines;
  std::shared_ptr<Lines> lines_;
  bool holding_ = true;
};

}  // namespace korvatine::core::log
