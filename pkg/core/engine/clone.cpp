#include "pkg/core/engine/clone.hpp"

#include <algorithm>

#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::engine {

void FailedClones::Store(const std::string& directory, Error err) {
  std::lock_guard lock(mu);
  errors.insert_or_assign(directory, std::move(err));
}

std::optional<Error> FailedClones::Load(const std::string& directory) const {
  std::lock_guard lock(mu);
  auto it = errors.find(directory);
  if (it == errors.end()) return std::nullopt;
  return it->second;
}

size_t FailedClones::Size() const {
  std::lock_guard lock(mu);
  return errors.size();
}

std::vector<std::string> FailedClones::Directories() const {
  std::lock_guard lock(mu);
  std::vector<std::string> out;
  for (const auto& [directory, err] : errors) out.push_back(directory);
  return out;
}

void StartQueue::Put() {
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return signals < capacity; });
  ++signals;
  cv.notify_all();
}

void StartQueue::Take() {
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return signals > 0; });
  --signals;
  cv.notify_all();
}

void WaitGroup::Go(std::function<void()> task) {
  std::lock_guard lock(mu);
  threads.emplace_back(std::move(task));
}

void WaitGroup::Wait() {
  std::vector<std::thread> running;
  {
    std::lock_guard lock(mu);
    running.swap(threads);
  }
  for (auto& t : running) t.join();
}

namespace {

// One clone task. It touches only its handler, the queue, the log and the
// failure map.
void cloneTask(std::shared_ptr<pipeline::scm::ScmHandler> handler, StartQueue& queue,
               std::shared_ptr<FailedClones> failed) {
  queue.Put();
  // A clone can take long: say what the run waits for.
  log::Infof("Cloning %s", url::Redact(handler->GetURL()));
  Result<std::string> cloned = fail("unexpected failure");
  // An exception must not leave the thread: that would end the process.
  try {
    cloned = handler->Clone();
  } catch (const std::exception& e) {
    cloned = fail(format("unexpected failure: %s", e.what()));
  } catch (...) {
  }
  if (!cloned) {
    log::Errorf("err - %s", telemetry::SanitizeError(cloned.error()));
    failed->Store(handler->GetDirectory(), cloned.error());
  }
}

}  // namespace

Status Clone(const std::shared_ptr<pipeline::scm::ScmHandler>& handler, StartQueue& queue,
             std::vector<std::string>& taken, WaitGroup& wg, const std::shared_ptr<FailedClones>& failed) {
  // The directory text itself is the key: only equality of directories matters.
  std::string key = handler->GetDirectory();
  if (std::find(taken.begin(), taken.end(), key) != taken.end()) return {};
  taken.push_back(key);
  wg.Go([handler, &queue, failed] { cloneTask(handler, queue, failed); });
  queue.Take();
  return {};
}

}  // namespace korvatine::core::engine
