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

/// Whether `part` stands in `s`.
inline bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

/// `s` without the newlines and spaces at its end.
inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

/// The RFC 3339 text of the time `hours` hours ago.
std::string hoursAgo(int hours);
/// The RFC 3339 text of the time `days` days ago.
inline std::string daysAgo(int days) { return hoursAgo(days * 24); }

/// A pipeline `name` whose source `sourceID` of `kind` is written into out.txt
/// by the file target "write"; `spec` holds the source's `spec:` lines (indented
/// by six) and may go on with more sections of the pipeline.
std::string toFile(const std::string& kind, const std::string& spec, const std::string& name = "follow",
                   const std::string& sourceID = "found");

/// A pipeline `name` whose yaml source "version" reads $.version of `from`
/// and whose yaml target "update" writes it with `targetSpec` (its `spec:`
/// lines, indented by six).
std::string releaseToYaml(const std::string& name, const std::string& from, const std::string& targetSpec);

/// How many times `part` stands in `s`, without overlaps.
inline size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
  return n;
}

using testservers::RunProgram;
using testservers::RunResult;
using testservers::systemPath;

/// The content of the report file that a run's `output` names after
/// "\t=> \"" (the export of --export-report-to-yaml); "" when none.
inline std::string ExportedReport(const std::string& output) {
  size_t at = output.find("\t=> \"");
  if (at == std::string::npos) return "";
  size_t end = output.find('"', at + 5);
  std::ifstream in(output.substr(at + 5, end - at - 5));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// A pipeline "demo" whose one source, "version", runs `echo 1.2.3`.
inline constexpr const char* kDemoPipeline = R"(name: demo
sources:
  version:
    kind: shell
    spec:
      command: echo 1.2.3
)";

/// A temporary working directory, removed with the object.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& dir() const { return dir_; }
  /// Writes `content` to `relPath` below dir(), making parent directories.
  void write(const std::string& relPath, const std::string& content) const;
  /// The same for a program: the file is made executable (mode 0755).
  void writeProgram(const std::string& relPath, const std::string& content) const;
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

/// A scenario that runs korvatine in a scratch folder with the version check
/// off, keeping what it printed (stdout, then stderr) in `output`.
class CommandFixture : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    env["KORVATINE_DISABLE_VERSION_CHECK"] = "1";
    RunResult r = s.korvatine(args, env);
    output = r.out + r.err;
    return r;
  }
  Scratch s;
  std::string output;
};

/// A scenario that runs `korvatine pipeline <command> --config manifest.yaml`.
class PipelineFixture : public CommandFixture {
 protected:
  RunResult run(const std::string& command, std::map<std::string, std::string> env = {}) {
    return CommandFixture::run({"pipeline", command, "--config", "manifest.yaml"}, std::move(env));
  }
};

}  // namespace korvatine::e2e
