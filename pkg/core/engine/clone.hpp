#pragma once
// The parallel clone: one task per distinct clone directory, started one
// after another and all running at once, joined by the caller's wait group.
// Failures are kept per directory so that the run can mark every pipeline
// that uses the directory.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"

namespace korvatine::core::engine {

/// Clone errors by clone directory; safe to use from several threads.
class FailedClones {
 public:
  /// Stores `err` for `directory`, replacing an earlier one.
  void Store(const std::string& directory, Error err);
  /// The error stored for `directory`, if any.
  std::optional<Error> Load(const std::string& directory) const;
  /// The number of directories with an error.
  size_t Size() const;
  /// The directories with an error, sorted.
  std::vector<std::string> Directories() const;

 private:
  mutable std::mutex mu;
  std::map<std::string, Error> errors;
};

/// A bounded queue of start signals: a clone task puts one when it starts
/// and Clone takes it before going on.
class StartQueue {
 public:
  explicit StartQueue(size_t capacity) : capacity(capacity) {}
  /// Puts one signal, waiting while the queue is full.
  void Put();
  /// Takes one signal, waiting while the queue is empty.
  void Take();

 private:
  size_t capacity;
  size_t signals = 0;
  std::mutex mu;
  std::condition_variable cv;
};

/// The join of a batch of tasks. Waits for every task when destroyed too, so
/// that no task outlives what it refers to.
class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;
  ~WaitGroup() { Wait(); }

  /// Runs `task` on a thread of its own.
  void Go(std::function<void()> task);
  /// Returns once every task started so far has finished.
  void Wait();

 private:
  std::mutex mu;
  std::vector<std::thread> threads;
};

/// Capacity of the start-signal queue of a clone batch.
constexpr size_t kCloneQueueCapacity = 20;

/// Starts the clone of `handler`'s directory unless a task of the batch has
/// it already (`taken` holds the directory keys of the batch and only
/// grows). The caller waits on `wg` before it uses the clones or reads
/// `failed`.
Status Clone(const std::shared_ptr<pipeline::scm::ScmHandler>& handler, StartQueue& queue,
             std::vector<std::string>& taken, WaitGroup& wg, const std::shared_ptr<FailedClones>& failed);

/// Clones `handler`'s directory on the calling thread as a task of a batch
/// would: a batch of one directory needs no thread.
void CloneHere(const std::shared_ptr<pipeline::scm::ScmHandler>& handler, const std::shared_ptr<FailedClones>& failed);

}  // namespace korvatine::core::engine
