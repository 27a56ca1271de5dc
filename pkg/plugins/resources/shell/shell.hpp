#pragma once
// The "shell" resource kind: runs a user's command through a shell
// interpreter as a source (its output is the value), a condition or a
// target (the source value appended as one quoted word), judged by the
// success criterion chosen with `changedif`. The command sees exactly the
// configured environment plus the stage (and, for targets, DRY_RUN).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/process/process.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/resources/shell/evaluator.hpp"

namespace korvatine::plugins::resources::shell {

/// Errors with a fixed text.
inline const Error ErrEmptyCommand("Invalid spec for shell resource: command is empty.");
inline const Error ExecutionFailedError("Shell command exited on error.");

/// The criterion kinds.
inline constexpr std::string_view kConsoleOutput = "console/output";
inline constexpr std::string_view kExitCode = "exitcode";
inline constexpr std::string_view kFileChecksum = "file/checksum";

/// One variable of the command's environment.
struct Environment {
  /// Required.
  std::string Name;
  /// Used verbatim when present (even empty); absent: taken from this program's environment.
  std::optional<std::string> Value;

  /// Takes the value from this program's environment when absent; `mayBeUnset`:
  /// a missing variable becomes the empty value without a complaint.
  Status Load(bool mayBeUnset);
  Status Validate() const;
  /// NAME=value, or NAME= without a value; a value that is a secret handle
  /// of this process (lib/secrets) gives the secret.
  std::string String() const;

  static const record::Fields<Environment>& fields();
};

/// An ordered list of variables.
struct Environments : std::vector<Environment> {
  using std::vector<Environment>::vector;
  void Load(bool mayBeUnset);
  /// Logs every problem; "wrong configuration" when there was one.
  Status Validate() const;
  std::vector<std::string> ToStringSlice() const;
  bool isDuplicate() const;
};

/// PATH, HOME, USER, LOGNAME, SHELL, LANG, LC_ALL, without values.
Environments DefaultUnixEnvVariables();

/// The `changedif` key.
struct SpecChangedIf {
  /// "console/output" (default), "exitcode" or "file/checksum".
  std::string Kind;
  /// The criterion's own keys.
  Value Spec;

  /// One alternative per criterion kind, in kind order.
  static Value JSONSchema();
  static const record::Fields<SpecChangedIf>& fields();
};

/// The manifest keys of the kind.
struct Spec {
  /// The command; required.
  std::string Command;
  /// The command's variables; absent: DefaultUnixEnvVariables.
  std::optional<shell::Environments> Environments;
  /// The success criterion.
  SpecChangedIf ChangedIf;
  /// The interpreter with its options, split at white space; empty: "/bin/sh".
  std::string Shell;
  /// The working directory; empty: the resolver's directory; relative: below it.
  std::string WorkDir;

  static const record::Fields<Spec>& fields();
};

/// What is handed to the executor.
struct command {
  std::vector<std::string> Interpreter;  ///< program and its options
  std::string Script;                    ///< the script path: one argument whatever it holds
  std::string Dir;
  std::vector<std::string> Env;
  /// The command line as shown.
  std::string Cmd() const;
};

/// What a run gives back.
struct commandResult {
  int ExitCode = 0;
  std::string Stdout;  ///< one trailing new line removed
  std::string Stderr;
  std::string Cmd;
};

class commandExecutor {
 public:
  virtual ~commandExecutor() = default;
  virtual Result<commandResult> ExecuteCommand(const command& cmd) = 0;
};

/// Runs the interpreter through a process runner (a real one by default).
class nativeCommandExecutor : public commandExecutor {
 public:
  explicit nativeCommandExecutor(std::shared_ptr<process::Runner> runner = process::Default())
      : runner_(std::move(runner)) {}
  Result<commandResult> ExecuteCommand(const command& cmd) override;

 private:
  std::shared_ptr<process::Runner> runner_;
};

/// The value as one POSIX shell word: single-quoted, each inner quote as '\''.
std::string quoteShellWord(const std::string& value);
/// Writes `text` to the bin directory as "<sha256>.sh" (mode 0600, through a
/// temporary file renamed over any link); its path.
Result<std::string> newShellScript(const std::string& text);
/// The names of NAME=value entries.
std::vector<std::string> environmentNames(const std::vector<std::string>& env);
/// "----\n", the text and "\n" when not empty, "----".
std::string formatShellBlock(const std::string& text);

/// The resource.
class Shell : public core::pipeline::resource::Resource {
 public:
  static Result<std::unique_ptr<Shell>> New(const Value& spec);

  /// Builds the success criterion from `changedif`.
  Status InitChangedIf();

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// Only `command` and `changedif`.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

  /// Replaces the executor (tests).
  void setExecutor(std::unique_ptr<commandExecutor> e) { executor_ = std::move(e); }
  const Spec& spec() const { return spec_; }

 private:
  explicit Shell(Spec spec);
  std::string appendSource(const std::string& source) const;
  std::string getWorkingDirPath(const Resolver& resolver) const;
  Status executeCommand(const command& cmd);
  void report() const;

  enum class Stage { Source, Condition, Target };
  /// Steps 1 to 8 of an operation; errors tagged by the step that failed.
  struct runError {
    enum Step { Pre, Script, Run, Post } step;
    Error error;
  };
  std::optional<runError> run(Stage stage, const std::string& text, const Resolver& resolver, bool dryRun);

  std::unique_ptr<commandExecutor> executor_;
  Spec spec_;
  commandResult result_;
  std::unique_ptr<Evaluator> success_;
  std::string interpreter_;
  Environments environments_;
};

}  // namespace korvatine::plugins::resources::shell
