// The one request of the command line itself: the release index.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cmd/version.hpp"
#include "lib/format/format.hpp"
#include "pkg/core/httpclient/httpclient.hpp"

namespace korvatine::cmd {

namespace {

constexpr std::chrono::seconds kReleaseCheckLimit{10};

// Cancels a request that is still running when the limit is reached.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::function<void()> cancel)
      : thread_([this, limit, cancel = std::move(cancel)] {
          std::unique_lock<std::mutex> lock(mu_);
          // The predicate covers a destructor that sets done_ before this thread begins to wait,
          // as well as spurious wake-ups.
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            // Set before cancelling, so a request that ends because of the cancel finds fired()
            // true.
            fired_ = true;
            cancel();
          }
        }) {}
  // Wakes the thread early; otherwise the join would sit out the rest of the limit after a quick
  // answer.
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool fired() {
    std::lock_guard<std::mutex> lock(mu_);
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  // Declared last: members are built in this order, and the thread uses the others as soon as it
  // starts.
  std::thread thread_;
};

}  // namespace

Result<std::string> releaseIndexGet(const std::string& url) {
  auto client = core::httpclient::NewThrottledRetryClient(std::chrono::seconds(1), 1);
  auto [ctx, cancel] = http::Context::Background().WithCancel();
  http::Request req = http::NewRequest("GET", url);
  req.context = ctx;
  // One limit spans the request, its retries and the reading of the body.
  Watchdog watchdog(kReleaseCheckLimit, cancel);
  auto timedOut = [&](const Error& err) -> Error {
    if (!watchdog.fired()) return err;
    return errorf("%w (no answer within %d seconds)", err, static_cast<int>(kReleaseCheckLimit.count()));
  };
  auto resp = client->Do(req);
  if (!resp) return fail(timedOut(resp.error()));
  auto body = resp->ReadBody();
  // The payload lets CheckLatestPublishedVersion word a broken body differently from a failed
  // request.
  if (!body) return fail(Error::withPayload(timedOut(body.error()).message(), BodyReadError{}));
  return *body;
}

}  // namespace korvatine::cmd
