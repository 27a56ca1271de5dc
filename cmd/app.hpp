#pragma once
// The korvatine command tree: commands, flags with their environment
// defaults, the root's hooks, the actions that fill the engine's options, and
// the dispatcher that calls the engine for one command path.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/engine.hpp"
#include "cmd/env.hpp"
#include "cmd/version.hpp"
#include "lib/cli/command.hpp"
#include "lib/io/writer.hpp"

namespace korvatine::cmd {

/// What the program runs with; `fromBuild` gives the program's own settings.
struct Runtime {
  /// Null: the stand-in engine.
  Engine* engine = nullptr;
  /// Framework output (help, scripts, the man page) and errors with usage;
  /// null: standard output and standard error.
  io::Writer* out = nullptr;
  io::Writer* err = nullptr;
  LookupEnv env = processEnv;
  std::string version;
  std::string buildTime;
  std::string releaseIndexURL;
  std::string releaseNotesURL;
  HttpGet httpGet = releaseIndexGet;
  std::string schemaBaseID;
  /// The default dashboard service, shown in the pelmo examples.
  std::string pelmoURL;

  static Runtime fromBuild();
};

/// The commands after which no release check runs.
extern const std::vector<std::string> skipVersionCheckCommands;

class App {
 public:
  /// The whole command tree.
  explicit App(Runtime rt);
  /// The tree `args` needs: only the branch of its first word when that names
  /// a top-level command that needs no other (a start-up cost otherwise paid
  /// for every command); the whole tree for anything else.
  App(Runtime rt, const std::vector<std::string>& args);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  cli::Command& root() { return *root_; }
  Engine& engine() { return *e_; }

  /// Runs one command line; returns the exit status (0, 1, or 2 when `docs`
  /// changed files).
  int execute(const std::vector<std::string>& args);

 private:
  /// Builds the root and the branch named `only`, or every branch when empty.
  void build(const std::string& only);
  std::unique_ptr<cli::Command> leaf(const std::string& use, const std::string& shortHelp, cli::ArgsFunc args);

  // Hooks of the root.
  Status preRun(cli::Command& c);
  Status postRun(cli::Command& c);

  // Actions.
  Status pipelineApply(cli::Command& c, const std::vector<std::string>& args, const std::string& path);
  Status pipelineDiff(cli::Command& c, const std::vector<std::string>& args, const std::string& path);
  Status pipelinePrepare(cli::Command& c, const std::vector<std::string>& args, const std::string& path);
  Status show(cli::Command& c, const std::vector<std::string>& args);
  Status manifestShow(cli::Command& c, const std::vector<std::string>& args);
  Status manifestValidate(cli::Command& c);
  Status manifestUpgrade(cli::Command& c);
  Status manifestInit(cli::Command& c, const std::vector<std::string>& args);
  Status manifestPull(cli::Command& c, const std::vector<std::string>& args);
  Status manifestPush(cli::Command& c, const std::vector<std::string>& args);
  Status composeApply(cli::Command& c);
  Status composeDiff(cli::Command& c);
  Status composeShow(cli::Command& c);
  Status composeValidate(cli::Command& c);
  Status jsonschema(cli::Command& c);
  Status pelmo(cli::Command& c, const std::vector<std::string>& args, const std::string& what);
  Status version(cli::Command& c);
  Status docs(cli::Command& c);
  Status man(cli::Command& c);

  // Steps shared by the actions.
  Status getPolicyFilesFromRegistry(cli::Command& c, const std::vector<std::string>& refs, Manifest& set);
  Result<Manifest> manifestSet(cli::Command& c, const std::vector<std::string>& refs);
  Status composeManifestSets(cli::Command& c, bool schemaSwitch);
  void applyPipelineOptions(cli::Command& c, bool dryRun);
  void relativePaths(cli::Command& c);
  Status finish(cli::Command& c, const std::string& path, bool shortFailure = false);

  /// The dispatcher: tracing, filters, the engine operations of `path`.
  Status run(cli::Command& c, const std::string& path);
  Status applyLocalCheckoutFlag(cli::Command& c);
  ComposeValidateOptions composeValidateOptions(cli::Command& c);

  Runtime rt_;
  std::unique_ptr<Engine> ownEngine_;
  Engine* e_;
  std::unique_ptr<cli::Command> root_;
  std::string defaultComposeFile_;

  // Arguments an action hands to the dispatcher.
  std::string policyRoot_;
  std::string reference_;
  std::string fileStore_;
  std::vector<std::string> pushManifests_;
  std::string dashboardURL_;
};

// Each registers the one flag of that name on `c`, the environment ones with
// their KORVATINE_ default.
void addDisableChangelogFlag(cli::Command& c, const LookupEnv& env);
void addValidateSchemaFlag(cli::Command& c, const LookupEnv& env);
void addExportReportToYAMLFlag(cli::Command& c);
void addDisablePelmoReportFlag(cli::Command& c);
void addPelmoAPIURLFlag(cli::Command& c);
void addRelativePathsFlag(cli::Command& c, const LookupEnv& env);
void addLocalCheckoutFlag(cli::Command& c);

/// Splits every value at ",", pieces kept as they are.
std::vector<std::string> splitPipelineIDs(const std::vector<std::string>& values);
/// "key:value" pieces of comma-separated values; unset when no piece has a key.
std::optional<std::map<std::string, std::string>> parseLabels(const std::vector<std::string>& values);
/// Splits every value at ","; pieces trimmed of white space, empty ones kept.
std::vector<std::string> parseParametersList(const std::vector<std::string>& values);

/// Relative path to SHA-256 (hex) of every file below `dir`; an absent
/// directory gives an empty map. Nothing outside `dir` is read.
Result<std::map<std::string, std::string>> snapshotDir(const std::string& dir);

/// Runs the program with `args` (without the program name).
int Execute(const std::vector<std::string>& args, Runtime rt);
/// The process entry point's one call; a null engine is the stand-in.
int Execute(int argc, char** argv, Engine* engine = nullptr);

}  // namespace korvatine::cmd
