#include "lib/http/clock.hpp"

#include <algorithm>
#include <thread>

namespace korvatine::http {

namespace {
class RealClock : public Clock {
 public:
  std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }

  Status Sleep(std::chrono::nanoseconds d, const Context& ctx) override {
    // Cancellation is a flag, so the wait looks at it in short steps.
    constexpr auto step = std::chrono::milliseconds(20);
    auto end = std::chrono::steady_clock::now() + d;
    for (;;) {
      if (Error e = ctx.Err(); !e.empty()) return fail(e);
      auto now = std::chrono::steady_clock::now();
      if (now >= end) return {};
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, step));
    }
  }
};
}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace korvatine::http
