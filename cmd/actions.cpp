// The root's hooks, the actions of the leaf commands and the dispatcher.
#include <filesystem>
#include <functional>

#include "cmd/app.hpp"
#include "lib/ci/ci.hpp"
#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/graph.hpp"
#include "pkg/core/pipeline/scm/localcheckout.hpp"
#include "pkg/core/telemetry/telemetry.hpp"
#include "pkg/core/tmp/tmp.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

namespace korvatine::cmd {

namespace log = core::log;
namespace telemetry = core::telemetry;
using cli::Command;

namespace {

// Empty pieces are kept, so the result holds at least one element. For "a,b" the first round takes
// (0, 1) and moves start to 2, the second finds no comma and takes the rest. "a," gives "a" and
// "", since substr accepts a start equal to the size, and "" gives a single "". Nothing is trimmed
// here.
std::vector<std::string> splitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// A string of nothing but white space has no first character to keep and comes back empty. For "
// ab " the first kept index is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
std::string trimSpace(const std::string& s) {
  const char* ws = " \t\n\r\v\f";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::string sanitize(const Error& err) { return telemetry::SanitizeError(err); }

// Ends the process with status 1 once the failure has been logged.
Status exitFailure() { return fail(cli::exitWith(1)); }

// Reports a failure met while the options are still being gathered, before run is reached, in the
// same words as finish. The returned error carries just the exit status, so App::execute does not
// log the cause a second time.
Status commandFailed(const Error& err) {
  log::Errorf("command failed: %s", sanitize(err));
  return exitFailure();
}

// Steps that run, newest first, whichever way the dispatcher leaves.
class Deferred {
 public:
  // A step must not throw: a destructor is noexcept by default, so an exception here would end the
  // process instead of reaching the catch blocks of App::execute. Steps also run while an
  // exception from an engine call unwinds run.
  ~Deferred() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
  }
  void add(std::function<void()> step) { steps_.push_back(std::move(step)); }

 private:
  std::vector<std::function<void()>> steps_;
};

template <class T>
std::vector<T> concat(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// Pieces keep their spaces, unlike those of parseParametersList: "a, b" gives "a" and " b". Values
// of a repeated flag are joined in the order given.
std::vector<std::string> splitPipelineIDs(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values)
    for (auto& piece : splitComma(v)) out.push_back(piece);
  return out;
}

// Returns nullopt when no usable label was found, which lets run leave the engine's labels as they
// are instead of replacing them with an empty map.
std::optional<std::map<std::string, std::string>> parseLabels(const std::vector<std::string>& values) {
  std::map<std::string, std::string> labels;
  bool any = false;
  for (const auto& v : values) {
    for (const auto& piece : splitComma(v)) {
      size_t colon = piece.find(':');
      // The cut is at the first colon, so "env:a:b" has the key "env" and the value "a:b". Without
      // a colon, colon is npos, the key is the whole piece and the value is empty.
      std::string key = piece.substr(0, colon);
      std::string value = colon == std::string::npos ? "" : piece.substr(colon + 1);
      // An empty piece ends here too, so "a:1," stores one label and warns about "". The warning
      // does not fail the command.
      if (key.empty()) {
        log::Warningf("Ignoring label with empty key: %q", piece);
        continue;
      }
      // A repeated key keeps its last value: "a:1,a:2" leaves a = 2.
      labels[key] = value;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return labels;
}

// Used for the policy id filters. An empty piece survives the trimming: " a, " gives "a" and "".
std::vector<std::string> parseParametersList(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values)
    for (const auto& piece : splitComma(v)) out.push_back(trimSpace(piece));
  return out;
}

Status App::preRun(Command& c) {
  if (c.boolFlag("debug")) {
    log::SetLevel(log::LevelDebug);
  } else if (auto engine = ci::New(); engine && (*engine)->IsDebug()) {
    log::Info("CI pipeline detected in Debug Mode - hence enabling debug mode");
    log::SetLevel(log::LevelDebug);
  }
  if (c.boolFlag("experimental")) {
    e_->SetExperimental(true);
    log::Info("Experimental Mode Enabled");
  }
  if (c.boolFlag("unique-tmp-dir")) {
    auto st = core::tmp::InitUnique();
    if (!st) {
      log::Errorf("failed to initialize unique tmp dir: %s", sanitize(st.error()));
      return exitFailure();
    }
    log::Infof("Using unique temporary directory: %s", core::tmp::Directory);
  }
  return {};
}

// Nothing that happens in here changes the exit status: a failed lookup is a debug line and the
// result is success either way.
Status App::postRun(Command& c) {
  if (c.boolFlag("disable-version-check")) return {};
  // The walk starts at the command itself and climbs to the root, so a subcommand of "completion"
  // is exempt through its parent. Names are compared at every level, not full paths.
  for (const Command* p = &c; p; p = p->parent())
    if (std::find(skipVersionCheckCommands.begin(), skipVersionCheckCommands.end(), p->name()) !=
        skipVersionCheckCommands.end())
      return {};
  auto st = CheckLatestPublishedVersion({rt_.releaseIndexURL, rt_.releaseNotesURL, rt_.version, rt_.httpGet});
  if (!st) log::Debugf("Unable to check for the latest version of korvatine: %v", sanitize(st.error()));
  return {};
}

// Puts the files of each policy in front of what the set already holds. With --config m and the
// references p and q, the manifests become p's, m, and after the second round q's, p's, m. Inline
// values are left alone. When a pull fails, the set may be half merged, and manifestSet drops it.
Status App::getPolicyFilesFromRegistry(Command& c, const std::vector<std::string>& refs, Manifest& set) {
  // No argument, or a single empty one, means no policy. Returning before --disable-tls is read
  // matters to manifest validate, which passes an empty list and does not declare that flag.
  if (refs.empty() || (refs.size() == 1 && refs[0].empty())) return {};
  for (const auto& ref : refs) {
    auto files = e_->PullPolicy(ref, c.boolFlag("disable-tls"));
    if (!files) return fail(files.error());
    set.Manifests = concat(files->Manifests, set.Manifests);
    set.Values = concat(files->Values, set.Values);
    set.Secrets = concat(files->Secrets, set.Secrets);
  }
  return {};
}

// The manifest set of --config, --values, --values-inline and --secrets,
// behind the files of the policy named on the command line.
Result<Manifest> App::manifestSet(Command& c, const std::vector<std::string>& refs) {
  Manifest set;
  set.Manifests = c.stringArrayFlag("config");
  set.Values = c.stringArrayFlag("values");
  // The lookup keeps this usable by a command that does not declare --values-inline; the other
  // three flags are read without such a check and must be declared.
  set.ValuesInline = c.lookupFlag("values-inline") ? c.stringArrayFlag("values-inline") : std::vector<std::string>{};
  set.Secrets = c.stringArrayFlag("secrets");
  if (auto st = getPolicyFilesFromRegistry(c, refs, set); !st) return fail(st.error());
  return set;
}

// Each policy becomes a manifest set of its own, appended to the engine's list. schemaSwitch must
// be false for a command without --validate-schema, as composeShow does.
Status App::composeManifestSets(Command& c, bool schemaSwitch) {
  if (schemaSwitch) e_->SetComposeValidateSchema(c.boolFlag("validate-schema"));
  auto sets = e_->ComposePolicies(c.stringFlag("file"), c.boolFlag("disable-tls"),
                                  parseParametersList(c.stringArrayFlag("only-policy-ids")),
                                  parseParametersList(c.stringArrayFlag("ignored-policy-ids")));
  if (!sets) return fail(sets.error());
  for (auto& s : *sets) e_->Options.Manifests.push_back(std::move(s));
  return {};
}

// Reads its flags without checking that they exist. The four in the else branch are declared by
// addApplyFlags for the apply commands; the diff commands lack them and must pass dryRun = true.
// In that case CleanGitBranches and ExistingOnly keep the values the engine already had.
void App::applyPipelineOptions(Command& c, bool dryRun) {
  PipelineOptions& p = e_->Options.Pipeline;
  if (dryRun) {
    p.Commit = false;
    p.Push = false;
  } else {
    p.Commit = c.boolFlag("commit");
    p.Push = c.boolFlag("push");
    p.CleanGitBranches = c.boolFlag("clean-git-branches");
    p.ExistingOnly = c.boolFlag("existing-only");
  }
  p.Clean = c.boolFlag("clean");
  p.DryRun = dryRun;
  p.DisableChangelog = c.boolFlag("disable-changelog");
  e_->Options.Config.ValidateSchema = c.boolFlag("validate-schema");
}

void App::relativePaths(Command& c) { e_->Options.ManifestOptions.RelativePaths = c.stringFlag("relative-paths"); }

// Last step of the handlers that go through run. The error is replaced by a bare exit status,
// because run has already logged it and App::execute would otherwise print it again. By the time
// this logs, the deferred steps of run, such as the clean, are over.
Status App::finish(Command& c, const std::string& path, bool shortFailure) {
  auto st = run(c, path);
  if (st) return {};
  if (shortFailure) log::Error("command failed");
  else log::Errorf("command failed: %s", sanitize(st.error()));
  return exitFailure();
}

// Serves both "apply" and "pipeline/apply"; path tells them apart for the deprecation warning and
// later selects the operation in run. Options must be complete before finish, since run hands
// control to the engine.
Status App::pipelineApply(Command& c, const std::vector<std::string>& args, const std::string& path) {
  auto set = manifestSet(c, args);
  if (!set) return commandFailed(set.error());
  e_->Options.Manifests.push_back(*set);
  applyPipelineOptions(c, false);
  relativePaths(c);
  if (path == "apply") log::Warning("Deprecated command, please instead use `korvatine pipeline apply`");
  return finish(c, path);
}

// Shares its flow with pipelineApply, but as a dry run: commit and push are forced off, whatever
// the engine's options held before.
Status App::pipelineDiff(Command& c, const std::vector<std::string>& args, const std::string& path) {
  auto set = manifestSet(c, args);
  if (!set) return commandFailed(set.error());
  e_->Options.Manifests.push_back(*set);
  applyPipelineOptions(c, true);
  relativePaths(c);
  if (path == "diff") log::Warning("Deprecated command, please instead use `korvatine pipeline diff`");
  return finish(c, path);
}

Status App::pipelinePrepare(Command& c, const std::vector<std::string>& args, const std::string& path) {
  auto set = manifestSet(c, args);
  if (!set) return commandFailed(set.error());
  e_->Options.Manifests.push_back(*set);
  // Set directly rather than through applyPipelineOptions, whose changelog and schema flags the
  // prepare commands do not declare.
  e_->Options.Pipeline.Clean = c.boolFlag("clean");
  relativePaths(c);
  if (path == "prepare") log::Warning("Deprecated command, please instead use `korvatine pipeline prepare`");
  return finish(c, path);
}

Status App::show(Command& c, const std::vector<std::string>& args) {
  auto set = manifestSet(c, args);
  if (!set) return commandFailed(set.error());
  e_->Options.Manifests.push_back(*set);
  e_->Options.Pipeline.Clean = c.boolFlag("clean");
  log::Warning("Deprecated command, please instead use `korvatine manifest show`");
  relativePaths(c);
  return finish(c, "show");
}

Status App::manifestShow(Command& c, const std::vector<std::string>& args) {
  auto set = manifestSet(c, args);
  if (!set) return commandFailed(set.error());
  e_->Options.Manifests.push_back(*set);
  e_->Options.Pipeline.Clean = c.boolFlag("clean");
  e_->Options.Config.DisableTemplating = c.boolFlag("disable-templating");
  if (c.boolFlag("graph")) {
    e_->Options.GraphOutput = "graph";
    std::string flavor = c.stringFlag("graph-flavor");
    // The flavor is checked while the options are gathered, so a wrong one ends the command before
    // any clone is made. Without --graph the value is not looked at.
    if (auto st = core::pipeline::ValidateGraphFlavor(flavor); !st) {
      log::Errorf("Invalid graph flavor: %s", sanitize(st.error()));
      return exitFailure();
    }
    e_->Options.GraphFlavor = flavor;
  }
  e_->SetTemplatingDiff(true);
  relativePaths(c);
  return finish(c, "manifest/show");
}

Status App::manifestValidate(Command& c) {
  auto set = manifestSet(c, {});
  if (!set) return commandFailed(set.error());
  e_->Options.Manifests.push_back(*set);
  e_->Options.Config.DisableTemplating = c.boolFlag("disable-templating");
  relativePaths(c);
  return finish(c, "manifest/validate");
}

Status App::manifestUpgrade(Command& c) {
  Manifest set;
  set.Manifests = c.stringArrayFlag("config");
  e_->Options.Manifests.push_back(set);
  // Forced on, not read from a flag: upgrade declares no --disable-templating.
  e_->Options.Config.DisableTemplating = true;
  return finish(c, "manifest/upgrade");
}

Status App::manifestInit(Command& c, const std::vector<std::string>& args) {
  // Kept in a member because run receives just the command and the path; the reference, the store
  // and the dashboard URL travel the same way.
  policyRoot_ = args.empty() ? "." : args[0];
  return finish(c, "manifest/init");
}

Status App::manifestPull(Command& c, const std::vector<std::string>& args) {
  reference_ = args.at(0);
  return finish(c, "manifest/pull");
}

Status App::manifestPush(Command& c, const std::vector<std::string>& args) {
  // at(0) relies on the exact-one-argument rule given to this command in build. An empty argument
  // is accepted and means the current directory, resolved below.
  fileStore_ = args.at(0);
  if (c.stringArrayFlag("tag").empty()) {
    log::Error("At least one tag must be specified");
    return exitFailure();
  }
  if (fileStore_.empty()) {
    std::error_code ec;
    fileStore_ = std::filesystem::current_path(ec).string();
    if (ec) return commandFailed(Error(format("reading the current directory: %s", ec.message())));
  }
  pushManifests_ = c.stringArrayFlag("config");
  if (pushManifests_.empty()) pushManifests_ = {"korvatine.d"};
  return finish(c, "manifest/push");
}

Status App::composeApply(Command& c) {
  if (auto st = composeManifestSets(c, true); !st) return commandFailed(st.error());
  applyPipelineOptions(c, false);
  relativePaths(c);
  return finish(c, "compose/apply");
}

Status App::composeDiff(Command& c) {
  if (auto st = composeManifestSets(c, true); !st) return commandFailed(st.error());
  applyPipelineOptions(c, true);
  relativePaths(c);
  return finish(c, "compose/diff");
}

Status App::composeShow(Command& c) {
  if (auto st = composeManifestSets(c, false); !st) return commandFailed(st.error());
  e_->Options.Pipeline.Clean = c.boolFlag("clean");
  e_->Options.Config.DisableTemplating = c.boolFlag("disable-templating");
  e_->SetTemplatingDiff(true);
  relativePaths(c);
  return finish(c, "compose/show");
}

// No policies are composed here, unlike in the other compose actions: run passes the file and the
// filters to ValidateCompose through composeValidateOptions.
Status App::composeValidate(Command& c) {
  e_->Options.Config.DisableTemplating = c.boolFlag("disable-templating");
  relativePaths(c);
  return finish(c, "compose/validate");
}

Status App::jsonschema(Command& c) { return finish(c, "jsonschema", true); }

// Serves config, login and logout, with what as the last part of the path: "login" leads to
// "pelmo/login". The argument count is checked here because build accepts any number, which allows
// a message fitting each command.
Status App::pelmo(Command& c, const std::vector<std::string>& args, const std::string& what) {
  if (!c.boolFlag("experimental")) {
    if (what == "config")
      log::Warning(
          "The 'config' feature requires the flag experimental to work, such as:\n\t`korvatine pelmo config "
          "--experimental`");
    else
      log::Warningf("The '%s' feature requires the flag experimental to work, such as:\n\t`korvatine pelmo %s "
                    "--experimental` %s",
                    what, what, rt_.pelmoURL);
    return exitFailure();
  }
  if (what != "config") {
    if (args.empty()) {
      log::Error(what == "login" ? "missing URL to login to" : "missing URL to logout from");
      return exitFailure();
    }
    if (args.size() > 1) {
      log::Error(what == "login" ? "can only login to one URL at a time" : "can only logout from one URL at a time");
      return exitFailure();
    }
    dashboardURL_ = args[0];
  }
  return finish(c, "pelmo/" + what, true);
}

Status App::version(Command&) {
  log::Title("Version");
  Show(rt_.version, rt_.buildTime);
  return {};
}

ComposeValidateOptions App::composeValidateOptions(Command& c) {
  ComposeValidateOptions o;
  o.File = c.stringFlag("file");
  o.Strict = c.boolFlag("strict");
  o.ComposeOnly = c.boolFlag("compose-only");
  o.DisableTLS = c.boolFlag("disable-tls");
  o.OnlyPolicyIDs = parseParametersList(c.stringArrayFlag("only-policy-ids"));
  o.IgnoredPolicyIDs = parseParametersList(c.stringArrayFlag("ignored-policy-ids"));
  return o;
}

// Does nothing without the flag. Otherwise it walks from the current directory to its repository
// root and hands the engine a shared, read-only checkout. A failure at any step is returned before
// the options are touched.
Status App::applyLocalCheckoutFlag(Command& c) {
  if (!c.boolFlag("local-checkout")) return {};
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) return fail(errorf("reading the current directory: %w", Error(ec.message())));
  auto [root, found] = core::pathresolver::RepositoryRoot(cwd);
  if (!found) return fail(format("--local-checkout: %q is not inside a git repository", cwd));
  plugins::utils::gitgeneric::GoGit git;
  auto checkout = core::pipeline::scm::NewLocalCheckout(root, git);
  if (!checkout) return fail(errorf("--local-checkout: %w", checkout.error()));
  e_->Options.Pipeline.LocalCheckout = std::make_shared<const core::pipeline::scm::LocalCheckout>(std::move(*checkout));
  if (!e_->Options.DisablePelmoReport) {
    log::Debugf("not publishing reports to Pelmo: scms read the local checkout %q", root);
    e_->Options.DisablePelmoReport = true;
  }
  return {};
}

Status App::run(Command& c, const std::string& path) {
  // Declared first, so it is destroyed last, after the other locals of run. Steps therefore
  // capture shutdown, span and what by value; a reference to one of them would dangle when the
  // step runs. The resulting order is clean, span end, telemetry shutdown, so the clean still
  // falls within the span.
  Deferred deferred;
  auto shutdown = telemetry::Init("korvatine", rt_.version);
  deferred.add([shutdown] {
    if (auto st = shutdown(); !st) log::Warningf("telemetry shutdown: %v", sanitize(st.error()));
  });
  auto& tracer = telemetry::Tracer();
  e_->SetTracer(tracer);
  SpanContext span = tracer.Start("korvatine", nullptr);
  span->SetAttribute("korvatine.command", path);
  span->SetAttribute("korvatine.version", rt_.version);
  deferred.add([span] { span->End(); });

  // Several commands have no such flag, hence the lookups. The ids are added to those the engine
  // already has, while labels replace the engine's whole map.
  if (c.lookupFlag("pipeline-ids"))
    for (auto& id : splitPipelineIDs(c.stringArrayFlag("pipeline-ids"))) e_->Options.PipelineIDs.push_back(id);
  if (c.lookupFlag("labels"))
    if (auto labels = parseLabels(c.stringArrayFlag("labels"))) e_->Options.Labels = *labels;
  if (c.lookupFlag("export-report-to-yaml")) e_->Options.ExportReportToYAML = c.boolFlag("export-report-to-yaml");
  if (c.lookupFlag("disable-pelmo-report")) e_->Options.DisablePelmoReport = c.boolFlag("disable-pelmo-report");

  auto cleanAtEnd = [&](const std::string& what) {
    if (!c.boolFlag("clean")) return;
    deferred.add([this, what] {
      if (auto st = e_->Clean(); !st) log::Errorf("error in %s clean - %s", what, sanitize(st.error()));
    });
  };

  auto operations = [&]() -> Status {
    if (path == "pipeline/apply" || path == "apply" || path == "compose/apply") {
      e_->SetAPIURLSelector(c.stringFlag("pelmo-api-url"));
      cleanAtEnd("apply");
      if (auto st = e_->Prepare(span); !st) return st;
      return e_->Run(span);
    }
    if (path == "pipeline/diff" || path == "diff" || path == "compose/diff") {
      e_->SetAPIURLSelector(c.stringFlag("pelmo-api-url"));
      // Must come after the --disable-pelmo-report flag was copied above: a local checkout turns
      // reports off, and copying the flag later would turn them on again. It also precedes
      // cleanAtEnd, so a rejected checkout registers no clean.
      if (auto st = applyLocalCheckoutFlag(c); !st) return st;
      cleanAtEnd("diff");
      if (auto st = e_->Prepare(span); !st) return st;
      return e_->Run(span);
    }
    if (path == "pipeline/prepare" || path == "prepare") {
      cleanAtEnd("prepare");
      if (auto st = e_->Prepare(span); !st) return st;
      // Getting the clones is what prepare is for: one that failed fails it.
      if (Error failed = e_->CloneFailures(); !failed.empty()) return fail(failed);
      return {};
    }
    if (path == "show" || path == "manifest/show" || path == "compose/show") {
      cleanAtEnd("show");
      // With --disable-prepare the engine shows the manifests without the prepare stage; the clean
      // registered above runs in both cases.
      if (!c.boolFlag("disable-prepare"))
        if (auto st = e_->Prepare(span); !st) return st;
      return e_->Show();
    }
    if (path == "manifest/init") return e_->Scaffold(policyRoot_);
    if (path == "manifest/pull") return e_->PullFromRegistry(reference_, c.boolFlag("disable-tls"));
    if (path == "manifest/push") {
      // Filled by position. The first three are string lists, so swapping two of them would still
      // compile.
      PushDetails details{c.stringArrayFlag("secrets"), c.stringArrayFlag("assets"), c.stringArrayFlag("tag"),
                          c.stringFlag("policy"), fileStore_};
      return e_->PushToRegistry(pushManifests_, c.stringArrayFlag("values"), c.boolFlag("disable-tls"),
                                c.boolFlag("overwrite"), details);
    }
    if (path == "manifest/upgrade") return e_->ManifestUpgrade(c.boolFlag("in-place"));
    if (path == "manifest/validate") return e_->ValidateManifests(c.boolFlag("strict"));
    if (path == "compose/validate") return e_->ValidateCompose(composeValidateOptions(c));
    if (path == "jsonschema") return e_->GenerateSchema(c.stringFlag("baseid"), c.stringFlag("directory"));
    if (path == "pelmo/login") return e_->Login(dashboardURL_, c.stringFlag("api-url"), c.stringFlag("token"));
    if (path == "pelmo/config") {
      auto p = e_->ConfigFilePath();
      if (!p) return fail(p.error());
      log::Infof("Config file located at %q", *p);
      return {};
    }
    if (path == "pelmo/logout") return e_->Logout(dashboardURL_);
    // Reached by a path that matches none of the above. It is a warning and a success, so a
    // handler with a mistyped path would exit with status 0.
    log::Warning("Wrong command");
    return {};
  };

  auto st = operations();
  if (!st) log::Errorf("%s %s", "✗", sanitize(st.error()));
  return st;
}

}  // namespace korvatine::cmd
