// The scenario-test harness (compiled into the test binary only).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "e2e/harness.hpp"
#include "lib/timefmt/time.hpp"
#include "testpaths.hpp"

namespace korvatine::e2e {

// Builds manifest text and dates for the scenarios, and gives each one a temporary directory in
// which the korvatine binary runs. Both public ways of starting the program only assemble an
// argument list; the private run() then sets the environment and working directory for either.
// Files written through Scratch are therefore found by the program under the same relative names.
std::string hoursAgo(int hours) { return timefmt::Now().Add(-hours * timefmt::Hour).Format(timefmt::RFC3339); }

// `spec` must end with a newline, because "targets:" follows it directly and has to start at
// column one.
std::string toFile(const std::string& kind, const std::string& spec, const std::string& name,
                   const std::string& sourceID) {
  return "name: " + name + "\nsources:\n  " + sourceID + ":\n    kind: " + kind + "\n    spec:\n" + spec +
         "targets:\n  write:\n    name: write\n    kind: file\n    sourceid: " + sourceID +
         "\n    spec:\n      file: out.txt\n";
}

// `targetSpec` closes the manifest, so it can go on with further sections.
std::string releaseToYaml(const std::string& name, const std::string& from, const std::string& targetSpec) {
  return "name: " + name +
         "\nsources:\n  version:\n    name: the release\n    kind: yaml\n    spec:\n      file: " + from +
         "\n      key: $.version\ntargets:\n  update:\n    name: write the release\n    kind: yaml\n"
         "    sourceid: version\n    spec:\n" + targetSpec;
}

Scratch::Scratch() {
  // mkdtemp replaces the six X in place, so the template has to be a writable string.
  std::string templ = (std::filesystem::temp_directory_path() / "korvatine-e2e-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
}

Scratch::~Scratch() {
  // The error code overload does not throw on a failed removal; an exception leaving a destructor
  // would end the test program.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Scratch::write(const std::string& relPath, const std::string& content) const {
  std::filesystem::path p = std::filesystem::path(dir_) / relPath;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

void Scratch::writeProgram(const std::string& relPath, const std::string& content) const {
  // The file must exist before its mode can be set.
  write(relPath, content);
  std::filesystem::permissions(std::filesystem::path(dir_) / relPath, std::filesystem::perms(0755));
}

std::string Scratch::read(const std::string& relPath) const {
  // A missing file reads as "", just like an empty one.
  std::ifstream in(std::filesystem::path(dir_) / relPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

RunResult Scratch::korvatine(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) const {
  std::vector<std::string> argv{KORVATINE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(std::move(argv), env);
}

RunResult Scratch::korvatineWithInput(const std::vector<std::string>& args, const std::string& input,
                                      const std::map<std::string, std::string>& env) const {
  write(".stdin", input);
  // The shell only redirects; the arguments reach the program as they are.
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" < .stdin", KORVATINE_BINARY};
  // After the script, sh takes the binary as $0 and these as "$@", so spaces and quotes in them
  // survive.
  argv.insert(argv.end(), args.begin(), args.end());
  return run(std::move(argv), env);
}

RunResult Scratch::run(std::vector<std::string> argv, const std::map<std::string, std::string>& env) const {
  std::map<std::string, std::string> vars{{"PATH", systemPath()},
                                          {"HOME", dir_},
                                          {"TMPDIR", dir_ + "/.tmp"}};
  // Applied last, so a test can replace even PATH, HOME or TMPDIR; the directory is created
  // afterwards to honour such a TMPDIR.
  for (const auto& [k, v] : env) vars[k] = v;
  std::filesystem::create_directories(vars["TMPDIR"]);
  return RunProgram(argv, vars, dir_);
}

}  // namespace korvatine::e2e
