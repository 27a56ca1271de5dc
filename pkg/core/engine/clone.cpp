#include "pkg/core/engine/clone.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/lock.hpp"
#include "lib/fs/path.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/scm/localcheckout.hpp"
#include "pkg/core/telemetry/sdk.hpp"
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

// Two runs working in one clone directory would commit and push each other's
// changes: a run holds the lock file beside each directory it clones into
// until it ends. `locked` becomes true once it does. A parent directory that
// is missing (the clone makes it) or takes no new files leaves the directory
// unlocked for now, as before.
Status lockCloneDirectory(const std::string& directory, bool& locked) {
  if (directory.empty() || locked) return {};
  auto absolute = fs::Abs(directory);
  if (!absolute) return fail(absolute.error());
  std::string parent = fs::Dir(*absolute), name = fs::Base(*absolute);
  if (name == "/" || name == "." || name == ".." || !fs::IsDir(parent)) return {};
  std::string lockFile = fs::Join(parent, "." + name + ".korvatine-lock");
  pid_t holder = 0;
  auto st = fs::LockForProcess(lockFile, &holder);
  if (st) {
    locked = true;
    return {};
  }
  if (st.error().is(fs::ErrLocked))
    return fail(Error::wrapping(
        format("clone directory %q is in use by another korvatine run (process %d, lock file %q)", directory,
               holder, lockFile),
        {fs::ErrLocked}));
  log::Debugf("clone directory %q not locked: %s", directory, st.error().message());
  return {};
}

// The clone of a directory no other run works in.
Result<std::string> lockedClone(pipeline::scm::ScmHandler& handler) {
  if (pipeline::scm::IsLocalCheckout(&handler)) return handler.Clone();
  // A clone can take long: say what the run waits for.
  log::Infof("Cloning %s", url::Redact(handler.GetURL()));
  const std::string directory = handler.GetDirectory();
  bool locked = false;
  if (auto st = lockCloneDirectory(directory, locked); !st) return fail(st.error());
  auto cloned = handler.Clone();
  if (!cloned) return cloned;
  if (auto st = lockCloneDirectory(directory, locked); !st) return fail(st.error());
  return cloned;
}

// One clone. It touches only its handler, the log and the failure map.
void cloneOne(const std::shared_ptr<pipeline::scm::ScmHandler>& handler, FailedClones& failed) {
  Result<std::string> cloned = fail("unexpected failure");
  // An exception must not leave a clone thread: that would end the process.
  try {
    cloned = lockedClone(*handler);
  } catch (const std::exception& e) {
    cloned = fail(format("unexpected failure: %s", e.what()));
  } catch (...) {
  }
  if (!cloned) {
    log::Errorf("err - %s", telemetry::SanitizeError(cloned.error()));
    failed.Store(handler->GetDirectory(), cloned.error());
  }
}

// One clone task on a thread of its own.
void cloneTask(std::shared_ptr<pipeline::scm::ScmHandler> handler, StartQueue& queue,
               std::shared_ptr<FailedClones> failed) {
  queue.Put();
  cloneOne(handler, *failed);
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

void CloneHere(const std::shared_ptr<pipeline::scm::ScmHandler>& handler, const std::shared_ptr<FailedClones>& failed) {
  // Its spans have no parent here either, as on a thread of its own.
  telemetry::WithoutOpenSpans([&] { cloneOne(handler, *failed); });
}

}  // namespace korvatine::core::engine
