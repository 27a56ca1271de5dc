// The scenario-test harness (compiled into the test binary only).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "e2e/harness.hpp"
#include "testpaths.hpp"

namespace korvatine::e2e {

Scratch::Scratch() {
  std::string templ = (std::filesystem::temp_directory_path() / "korvatine-e2e-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
}

Scratch::~Scratch() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Scratch::write(const std::string& relPath, const std::string& content) const {
  std::filesystem::path p = std::filesystem::path(dir_) / relPath;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string Scratch::read(const std::string& relPath) const {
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
  argv.insert(argv.end(), args.begin(), args.end());
  return run(std::move(argv), env);
}

RunResult Scratch::run(std::vector<std::string> argv, const std::map<std::string, std::string>& env) const {
  std::map<std::string, std::string> vars{{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                                          {"HOME", dir_},
                                          {"TMPDIR", dir_ + "/.tmp"}};
  for (const auto& [k, v] : env) vars[k] = v;
  std::filesystem::create_directories(vars["TMPDIR"]);
  return RunProgram(argv, vars, dir_);
}

}  // namespace korvatine::e2e
