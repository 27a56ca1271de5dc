#pragma once
// Test helpers shared by the json, toml and csv resource tests: a scratch
// directory with resolvers, a log capture, and one-call runs of the three
// resource operations.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "lib/fs/testing.hpp"
#include "lib/io/writer.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"

namespace korvatine::plugins::utils::filequery::testing {

/// Everything logged while it lives.
class LogCapture {
 public:
  LogCapture() : stop_(core::log::Capture(&w_)) {}
  ~LogCapture() { stop_(); }
  std::string text() const { return w_.str(); }

 private:
  io::StringWriter w_;
  std::function<void()> stop_;
};

struct SourceRun {
  Status status;
  core::result::Source result;
};
struct ConditionRun {
  Status status;
  bool pass = false;
  std::string message;
};
struct TargetRun {
  Status status;
  core::result::Target result;
};

/// A scratch directory in which resources run.
class Workspace {
 public:
  fs::testing::TempDir dir;

  core::pathresolver::Resolver resolver() const { return core::pathresolver::New(nullptr, dir.path(), {}); }
  void write(const std::string& rel, const std::string& content) const { dir.write(rel, content); }
  std::string read(const std::string& rel) const { return dir.read(rel); }

  SourceRun source(core::pipeline::resource::Resource& r) const {
    SourceRun run;
    run.status = r.Source({}, resolver(), run.result);
    return run;
  }
  ConditionRun condition(core::pipeline::resource::Resource& r, const std::string& input) const {
    ConditionRun run;
    run.status = r.Condition({}, input, nullptr, resolver(), run.pass, run.message);
    return run;
  }
  TargetRun target(core::pipeline::resource::Resource& r, const std::string& input, bool dryRun) const {
    TargetRun run;
    run.status = r.Target({}, input, nullptr, resolver().ForTarget(), dryRun, run.result);
    return run;
  }

  /// Runs `r` as a target in the checkout "repo" of the directory, where the
  /// file "escape" is a link to the file "outside" (made with `outside`)
  /// beside the checkout. The checkout's path goes to `repo`.
  TargetRun targetThroughEscapingLink(core::pipeline::resource::Resource& r, const std::string& outside,
                                      std::string& repo) const {
    struct Checkout : core::pathresolver::ScmDirectoryGetter {
      explicit Checkout(std::string d) : directory(std::move(d)) {}
      std::string GetDirectory() override { return directory; }
      std::string directory;
    } scm(dir / "repo");
    repo = scm.directory;
    write("outside", outside);
    write("repo/.keep", "");
    std::filesystem::create_symlink(dir / "outside", dir / "repo/escape");
    TargetRun run;
    run.status = r.Target({}, "9.9", nullptr, core::pathresolver::New(&scm, dir.path(), {}).ForTarget(), false, run.result);
    return run;
  }
};

}  // namespace korvatine::plugins::utils::filequery::testing
