#pragma once
// Running a program: an argument vector (never a shell-split string), exactly
// the environment given and nothing of ours, the null device (or the given
// bytes) as standard input, standard output and standard error each collected whole (read
// together, so a chatty child never blocks on a full pipe), and the exit
// status. A Runner is an interface so that tests can put a fake in its place.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/io/writer.hpp"

namespace korvatine::process {

/// What to run.
struct Command {
  /// The program and its arguments. A program name without "/" is looked up
  /// in the PATH of this process's own environment.
  std::vector<std::string> argv;
  /// The whole environment of the child, NAME=value entries.
  std::vector<std::string> env;
  /// The working directory; empty: this process's.
  std::string dir;
  /// Fed to standard input, which is then closed; without it standard input
  /// is the null device.
  std::optional<std::string> input;
  /// Also receives standard error as it arrives (Outcome::err still holds it all).
  io::Writer* errStream = nullptr;
  /// Starts the child in a session of its own: it has no controlling
  /// terminal, so nothing below it can open /dev/tty to prompt.
  bool newSession = false;
  /// Ends the program (SIGKILL) when it runs longer; zero: no limit.
  std::chrono::milliseconds timeout{0};
  /// Ends the program (SIGKILL) when standard output and standard error
  /// together grow beyond this many bytes; zero: no limit.
  size_t maxOutput = 0;
  /// The file to run when the caller has found it already (see LookPath);
  /// empty: argv[0].
  std::string program;
};

/// How a started program ended.
struct Outcome {
  /// The exit status 0 to 255, or -1 when a signal ended the program.
  int exitCode = 0;
  /// The signal that ended it, 0 when it exited.
  int signal = 0;
  std::string out;
  std::string err;
  /// The program was ended because it outlived Command::timeout.
  bool timedOut = false;
  /// The program was ended because it wrote more than Command::maxOutput.
  bool outputExceeded = false;
};

/// Starts programs and waits for them.
class Runner {
 public:
  virtual ~Runner() = default;
  /// Runs `cmd` to its end. An error only when the program cannot be started
  /// or waited for; a non-zero exit is an Outcome.
  virtual Result<Outcome> Run(const Command& cmd) = 0;
};

/// The runner of real processes (posix_spawn).
class RealRunner : public Runner {
 public:
  Result<Outcome> Run(const Command& cmd) override;
};

/// The absolute path of the program `name` (without "/") that a run of
/// argv {name} would start: the first executable regular file along this
/// process's PATH. Empty when there is none, or when a relative PATH entry
/// comes first (its meaning depends on the child's working directory).
std::string LookPath(std::string_view name);

/// A shared real runner.
std::shared_ptr<Runner> Default();

}  // namespace korvatine::process
