#pragma once
// Runs the built korvatine binary in a scratch directory, as a user would.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "lib/testservers/run.hpp"

namespace korvatine::e2e {

/// How many times `part` stands in `s`, without overlaps.
inline size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}

using testservers::RunProgram;
using testservers::RunResult;

/// The content of the report file that a run's `output` names after
/// "\t=> \"" (the export of --export-report-to-yaml); "" when none.
inline std::string ExportedReport(const std::string& output) {
  size_t at = output.find("\t=> \"");
  if (at == std::string::npos) return "";
  size_t end = output.find('"', at + 5);
  std::ifstream in(output.substr(at + 5, end - at - 5));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// A temporary working directory, removed with the object.
/// A pipeline "demo" whose one source, "version", runs `echo 1.2.3`.
inline constexpr const char* kDemoPipeline = R"(name: demo
sources:
  version:
    kind: shell
    spec:
      command: echo 1.2.3
)";

class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& dir() const { return dir_; }
  /// Writes `content` to `relPath` below dir(), making parent directories.
  void write(const std::string& relPath, const std::string& content) const;
  /// The content of `relPath` below dir().
  std::string read(const std::string& relPath) const;

  /// Runs korvatine with `args` in dir(), with a clean environment plus `env`
  /// (TMPDIR points inside the scratch directory).
  RunResult korvatine(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) const;
  /// The same with `input` as standard input (a file, not a terminal).
  RunResult korvatineWithInput(const std::vector<std::string>& args, const std::string& input,
                               const std::map<std::string, std::string>& env = {}) const;

 private:
  RunResult run(std::vector<std::string> argv, const std::map<std::string, std::string>& env) const;
  std::string dir_;
};

/// A scenario that runs `korvatine pipeline <command> --config manifest.yaml`
/// in a scratch folder, keeping what it printed in `output`.
class PipelineFixture : public ::testing::Test {
 protected:
  RunResult run(const std::string& command, std::map<std::string, std::string> env = {}) {
    env["KORVATINE_DISABLE_VERSION_CHECK"] = "1";
    RunResult r = s.korvatine({"pipeline", command, "--config", "manifest.yaml"}, env);
    output = r.out + r.err;
    return r;
  }
  Scratch s;
  std::string output;
};

}  // namespace korvatine::e2e
