#pragma once
// Test doubles of the engine's tests: an SCM handler whose remote state and
// clone outcome the test sets, a console capture, and a fixture that loads
// manifests written into a scratch working directory.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "lib/fs/testing.hpp"
#include "lib/io/writer.hpp"
#include "pkg/core/engine/engine.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/testing.hpp"
#include "pkg/core/pipeline/scm/testing.hpp"
#include "pkg/core/tmp/tmp.hpp"

namespace korvatine::core::engine::testing {

/// A fake handler with a scripted remote and clone.
class RemoteHandler : public pipeline::scm::FakeHandler {
 public:
  bool upToDate = true;
  Error upToDateError;
  bool removed = true;
  Error cleanError;
  Error cloneError;
  std::atomic<int> clones{0};

  Result<std::string> Clone() override {
    ++clones;
    if (!cloneError.empty()) return fail(cloneError);
    return directory;
  }
  Result<bool> IsRemoteBranchUpToDate() override {
    calls.push_back("IsRemoteBranchUpToDate");
    if (!upToDateError.empty()) return fail(upToDateError);
    return upToDate;
  }
  /// Errors of the next pushes, in order; empty entries succeed.
  std::vector<Error> pushScript;

  Status Push(bool& forced) override {
    if (!pushScript.empty()) {
      pushError = pushScript.front();
      pushScript.erase(pushScript.begin());
    }
    auto st = FakeHandler::Push(forced);
    if (st) upToDate = true;  // the remote holds the commits now
    return st;
  }
  Result<bool> CleanWorkingBranch() override {
    calls.push_back("CleanWorkingBranch");
    if (!cleanError.empty()) return fail(cleanError);
    return removed;
  }
};

/// Sends the console to a string, plain, at debug level, for the test's life.
class Console {
 public:
  explicit Console(int level = log::LevelDebug) {
    log::SetConsoleForTesting(&out, false);
    log::SetLevel(level);
  }
  ~Console() {
    log::SetLevel(log::LevelInfo);
    log::SetConsoleForTesting(nullptr, false);
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  const std::string& str() const { return out.str(); }
  bool has(const std::string& s) const { return out.str().find(s) != std::string::npos; }

 private:
  io::StringWriter out;
};

// A working directory of its own, the run's temporary directory inside it,
// the "test" resource kind and the "enginescm" SCM kind whose handlers take
// their remote state from their settings.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    std::filesystem::create_directory(dir / "tmp");
    tmp::Reset();

    pipeline::scm::Kind k;
    k.New = [this](const Value& spec, const std::string& pipelineID) -> Result<std::shared_ptr<pipeline::scm::ScmHandler>> {
      auto h = std::make_shared<RemoteHandler>();
      h->url = spec.value("url", h->url);
      h->directory = spec.value("directory", dir / "clones/default");
      h->branches = {"main", spec.value("working", "korvatine_" + pipelineID), "main"};
      if (spec.contains("cloneerror")) h->cloneError = Error(spec["cloneerror"].get<std::string>());
      h->upToDate = spec.value("uptodate", true);
      h->remoteWorkingBranchExists = spec.value("remote", false);
      // Generated pipelines make their handlers on worker threads.
      std::lock_guard lock(handlersMu);
      handlers.push_back(h);
      return std::shared_ptr<pipeline::scm::ScmHandler>(h);
    };
    k.ZeroSpec = [] { return record::Any(Value::object()); };
    undoScm = pipeline::scm::RegisterKind("enginescm", k);
  }
  void TearDown() override {
    undoScm();
    if (oldTmp.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", oldTmp.c_str(), 1);
    tmp::Reset();
    std::filesystem::current_path(old);
  }

  static std::string manifest(const std::string& name, const std::string& extra = "", bool changed = false,
                              const std::string& scm = "") {
    std::string m = "name: " + name + "\n" + extra +
                    "sources:\n  s:\n    kind: test\n    spec:\n      value: \"1.0\"\n"
                    "targets:\n  t:\n    name: set " + name + "\n    kind: test\n    sourceid: s\n" +
                    (scm.empty() ? "" : "    scmid: repo\n") + "    spec:\n      changed: " +
                    (changed ? "true" : "false") + "\n      message: bump\n      files: [f.txt]\n";
    if (!scm.empty()) m += "scms:\n  repo:\n    kind: enginescm\n    spec:\n" + scm;
    return m;
  }

  std::vector<std::string> order(const Engine& e) const {
    std::vector<std::string> names;
    for (const auto& p : e.Pipelines) names.push_back(p->Name);
    return names;
  }

  fs::testing::TempDir dir;
  std::filesystem::path old;
  std::string oldTmp;
  pipeline::resource::ScopedTestKind testKind;
  std::vector<std::shared_ptr<RemoteHandler>> handlers;
  std::mutex handlersMu;
  std::function<void()> undoScm;
};

}  // namespace korvatine::core::engine::testing
