/*
 * Runs one program to completion through the process library and turns its outcome into a
 * RunResult, throwing when it gets no outcome.
 */
#include "lib/testservers/run.hpp"

#include <stdexcept>

#include "lib/process/process.hpp"

namespace korvatine::testservers {

RunResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& vars,
                     const std::string& cwd) {
  process::Command cmd;
  cmd.argv = argv;
  for (const auto& [k, v] : vars) cmd.env.push_back(k + "=" + v);
  cmd.dir = cwd;
  auto o = process::Default()->Run(cmd);
  if (!o) throw std::runtime_error("running " + argv[0] + ": " + o.error().message());
  RunResult run;
  // A negative exit code means death by signal, reported as shells do: SIGKILL (9) gives 128 + 9 =
  // 137.
  run.status = o->exitCode >= 0 ? o->exitCode : 128 + o->signal;
  run.out = std::move(o->out);
  run.err = std::move(o->err);
  return run;
}

}  // namespace korvatine::testservers
