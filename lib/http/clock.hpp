#pragma once
// Time for the client's waits (retry delays, rate limits), behind an
// interface so that tests run those waits on a fake clock instead of sleeping.

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/context.hpp"

namespace korvatine::http {

class Clock {
 public:
  virtual ~Clock() = default;
  /// The current wall-clock time.
  virtual std::chrono::system_clock::time_point Now() = 0;
  /// Waits for `d` (not at all when zero or less) or until `ctx` ends, and
  /// then gives the context's error.
  virtual Status Sleep(std::chrono::nanoseconds d, const Context& ctx) = 0;
};

/// The real clock.
Clock& SystemClock();

/// A clock for tests: Now() stands still until a Sleep moves it forward by
/// the time slept; every wait is recorded. Safe for use by several threads.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point(
                         std::chrono::seconds(1700000000)))
      : now_(start) {}

  std::chrono::system_clock::time_point Now() override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }

  Status Sleep(std::chrono::nanoseconds d, const Context& ctx) override {
    std::function<void(std::chrono::nanoseconds)> hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (d > std::chrono::nanoseconds::zero()) {
        sleeps_.push_back(d);
        now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
      }
      hook = onSleep_;
    }
    if (hook && d > std::chrono::nanoseconds::zero()) hook(d);
    if (Error e = ctx.Err(); !e.empty()) return fail(e);
    return {};
  }

  /// Moves the time forward without a wait being recorded.
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  /// The waits so far, in order.
  std::vector<std::chrono::nanoseconds> Sleeps() {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
  }
  /// Called after each recorded wait (to cancel a context in the middle of it).
  void OnSleep(std::function<void(std::chrono::nanoseconds)> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    onSleep_ = std::move(hook);
  }

 private:
  std::mutex mu_;
  std::chrono::system_clock::time_point now_;
  std::vector<std::chrono::nanoseconds> sleeps_;
  std::function<void(std::chrono::nanoseconds)> onSleep_;
};

}  // namespace korvatine::http
