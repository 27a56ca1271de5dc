#include "pkg/core/pipeline/autodiscovery/fswalk/fswalk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/fs/testing.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::core::pipeline::autodiscovery::fswalk {
namespace {

namespace log = core::log;

// The visited paths (relative to the root), the log and the walk's result.
std::string walkAndLog(const std::string& root) {
  log::ScopedLogCapture out(log::LevelInfo);
  std::string visited;
  auto st = WalkDir(root, [&](const std::string& path, const fs::DirEntry* d, const Error& err) -> Status {
    if (!err.empty()) visited += "called with an error!\n";
    visited += (path == root ? std::string(".") : path.substr(root.size() + 1)) + "\n";
    return {};
  });
  return visited + out.str() + (st ? "ok" : "=> " + st.error().message());
}

TEST(FsWalk, UnreadableSubdirectoryIsSkippedWithOneWarning) {
  fs::testing::TempDir dir;
  dir.write("a/x.yaml", "");
  dir.write("locked/hidden.yaml", "");
  dir.write("z/y.yaml", "");
  ::chmod((dir / "locked").c_str(), 0300);  // nobody may list it, not even its owner
  std::string root = dir.path();
  auto out = fs::testing::RunUnprivileged([&] { return walkAndLog(root); });
  if (!out) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(*out, ".\na\na/x.yaml\nlocked\nz\nz/y.yaml\nWARNING: skipping \"" + (dir / "locked") + "\": open " +
                      (dir / "locked") + ": permission denied\nok");
}

TEST(FsWalk, UnreadableRootFails) {
  fs::testing::TempDir dir;
  dir.write("root/f", "");
  ::chmod((dir / "root").c_str(), 0300);  // nobody may list it, not even its owner
  std::string root = dir / "root";
  auto out = fs::testing::RunUnprivileged([&] { return walkAndLog(root); });
  if (!out) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(*out, ".\n=> open " + root + ": permission denied");
  EXPECT_EQ(walkAndLog(dir / "missing"), "=> lstat " + (dir / "missing") + ": no such file or directory");
}

}  // namespace
}  // namespace korvatine::core::pipeline::autodiscovery::fswalk
