// The command tree: commands, help texts, argument rules and flags.
#include "cmd/app.hpp"

#include <algorithm>

#include "buildinfo.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/telemetry/telemetry.hpp"
#include "pkg/core/version/version.hpp"

namespace korvatine::cmd {

namespace log = core::log;
using cli::Command;

// Read by App::postRun, which compares these names with the command and its parents. A listed name
// exempts its whole branch, and so would a subcommand of the same name elsewhere in the tree.
// Renaming one of these commands requires the same change here.
const std::vector<std::string> skipVersionCheckCommands = {"completion", "__complete", "__completeNoDesc",
                                                           "docs",       "man",        "jsonschema"};

namespace {

const char* const kRootLong =
    "\n"
    "Korvatine is a declarative dependency manager command line tool.\n"
    "Based on Korvatine manifest(s), It ensures that target files are up to date.\n"
    "Korvatine  works into three stages:\n"
    "\n"
    "1. Source: Retrieve a value from a third location like file, api, etc..\n"
    "2. Condition: Ensure conditions are met based on the value retrieved during the source stage.\n"
    "3. Target: Update the target based on the value retrieved from the source stage.\n";

const char* const kManifestValidateLong =
    "validate reports the manifest keys that do not match the Korvatine schema,\n"
    "such as a misspelled one, which Korvatine would otherwise silently ignore.\n"
    "\n"
    "A deprecated keyword, or a key Korvatine cannot check reliably, is reported as a warning\n"
    "and does not fail the command unless '--strict' is specified.";

const char* const kComposeValidateLong =
    "validate checks a compose file and every compose file it includes. Unknown keys and\n"
    "missing files are errors. A missing name, an empty policy or a policy id used twice are\n"
    "warnings, which fail the command only with '--strict'.\n"
    "\n"
    "It then pulls the policies and validates their manifests like 'korvatine manifest validate'.\n"
    "Use '--compose-only' to check the compose files alone, without registry access.";

// Help texts of the flags; where one flag reads differently on some
// commands, each wording has its own name.
const char* const kConfig =
    "Sets config file or directory. By default, Korvatine looks for a file named 'korvatine.yaml' or a directory "
    "named 'korvatine.d'";
const char* const kValues = "Sets values file uses for templating";
const char* const kValuesInline = "Sets inline values uses for templating, accepted valid json/yaml string";
// Chosen by the pipeline commands and their deprecated top-level forms; the show, validate and
// push commands take the shorter wording below. The flag itself is the same for all of them.
const char* const kSecretsSops = "Sets Sops secrets file uses for templating";
const char* const kSecrets = "Sets secrets file uses for templating";
const char* const kExistingOnly = "Skip targets when pipeline has no existing remote branch '--existing-only=true'";
const char* const kCommit = "Record changes to the repository, '--commit=false'";
const char* const kPush = "Update remote refs '--push=false'";
const char* const kClean = "Remove korvatine working directory like '--clean=true'";
const char* const kCleanUnclosed = "Remove korvatine working directory like '--clean=true";
const char* const kCleanGitBranches = "Remove korvatine working git branches like '--clean-git-branches=true'";
const char* const kCleanGitBranchesCompose = "Remove git branches created by korvatine like '--clean-git-branches=true'";
const char* const kDisableTLS = "Disable TLS verification like '--disable-tls=true'";
// The wordings of --pipeline-ids differ by command, but the flag has one meaning: run splits the
// values at commas and does not trim them, so a space after a comma becomes part of the id.
const char* const kIDs = "Filter pipelines to apply by their pipeline IDs, accepted a comma separated list";
const char* const kIDsApply = "Filter pipelines to apply by their pipeline IDs, accepted as comma separated list";
const char* const kIDsComposeApply = "Filter pipelines to apply by their pipeline IDs, accepted as a comma separated list";
const char* const kIDsPipelineApply = "Filter pipelines to apply by their IDs, accepted as a comma separated list";
const char* const kIDsShort = "Filter pipelines to apply by their IDs, accepted a comma separated list";
// A label is cut at its first colon by parseLabels, so the value may contain colons of its own. A
// key without a colon is accepted and gets an empty value.
const char* const kLabels = "Filter pipelines to apply by their labels, accepted as a comma separated list (key:value)";
const char* const kLabelsApply = "Filter pipelines by their labels, accepted as a comma separated list (key:value)";
const char* const kDisableChangelog =
    "Disable changelog retrieval to avoid unnecessary requests (env: KORVATINE_DISABLE_CHANGELOG)";
const char* const kValidateSchema =
    "Report manifest keys not matching the Korvatine schema as warnings (env: KORVATINE_VALIDATE_SCHEMA)";
const char* const kRelativePaths =
    "What the relative paths of a manifest resolve against: \"workingdirectory\" or \"manifest\" (env: "
    "KORVATINE_RELATIVE_PATHS)";
const char* const kExportReport = "Export pipeline reports to YAML files";
const char* const kDisablePelmoReport = "Disable publishing pipeline reports to Pelmo";
const char* const kPelmoAPIURL = "Pelmo API URL selecting which service stored by pelmo login receives pipeline reports";
const char* const kLocalCheckout =
    "Every scm describing the git repository of the current directory, as one of its git remotes tells, reads its "
    "local checkout, uncommitted changes included, instead of a fresh clone. The branch is ignored. Other scms are "
    "cloned as usual. No report is published to Pelmo";
const char* const kFile = "Define the update-compose file";
const char* const kFileName = "Define the Korvatine compose file name";
const char* const kOnlyPolicyIDs = "Filter policies to apply by their policy IDs, accepted as a comma separated list";
const char* const kOnlyPolicyIDsValidate =
    "Filter policies to validate by their policy IDs, accepted as a comma separated list";
const char* const kIgnoredPolicyIDs = "Filter policies to ignore by their policy IDs, accepted as a comma separated list";
const char* const kDisablePrepare = "--disable-prepare skip the Korvatine 'prepare' stage";
const char* const kDisablePrepareShow = "--disable-prepare skip the Korvatine 'prepare' stage'--disable-prepare=true'";
const char* const kDisableTemplating = "Disable manifest templating";
const char* const kStrict = "Report warnings as errors";
const char* const kComposeOnly =
    "Validate the compose files only, without pulling policies or validating their manifests";

// Flags that several commands share.
void addConfigFlag(Command& c, const std::vector<std::string>& def = {}) {
  // The default is empty for most callers and reaches the manifest set unchanged, which leaves the
  // choice of a file to the engine. manifest push passes its own default directory.
  c.flags().addStringArray("config", "c", def, kConfig);
}
void addValuesFlag(Command& c) { c.flags().addStringArray("values", "v", {}, kValues); }
void addValuesInlineFlag(Command& c) { c.flags().addStringArray("values-inline", "i", {}, kValuesInline); }
void addSecretsFlag(Command& c, const char* help) { c.flags().addStringArray("secrets", "", {}, help); }
void addDisableTLSFlag(Command& c) { c.flags().addBool("disable-tls", "", false, kDisableTLS); }
void addPipelineIDsFlag(Command& c, const char* help) { c.flags().addStringArray("pipeline-ids", "", {}, help); }
void addLabelsFlag(Command& c, const char* help) { c.flags().addStringArray("labels", "", {}, help); }
void addCleanFlag(Command& c, const char* help = kClean) { c.flags().addBool("clean", "", false, help); }

// The manifest set of the pipeline commands: config, values, inline values, secrets.
void addManifestSetFlags(Command& c, const char* secretsHelp) {
  // manifestSet reads these flags, so a command whose handler calls it needs this helper, and
  // --disable-tls as well if it passes on a policy reference.
  addConfigFlag(c);
  addValuesFlag(c);
  addValuesInlineFlag(c);
  addSecretsFlag(c, secretsHelp);
}

// The run switches of apply.
void addApplyFlags(Command& c, const char* cleanGitBranchesHelp) {
  // These four are read together by applyPipelineOptions when it is not a dry run. Commit and push
  // default to true, so a plain apply records and publishes its changes; the other two must be
  // asked for.
  c.flags().addBool("existing-only", "", false, kExistingOnly);
  c.flags().addBool("commit", "", true, kCommit);
  c.flags().addBool("push", "", true, kPush);
  c.flags().addBool("clean-git-branches", "", false, cleanGitBranchesHelp);
}

// composeManifestSets and composeValidateOptions read all three. The default file is a parameter
// because the engine supplies it at build time.
void addComposeFlags(Command& c, const std::string& defaultFile, const char* fileHelp, const char* onlyHelp) {
  c.flags().addString("file", "f", defaultFile, fileHelp);
  c.flags().addStringArray("only-policy-ids", "", {}, onlyHelp);
  c.flags().addStringArray("ignored-policy-ids", "", {}, kIgnoredPolicyIDs);
}

}  // namespace

// The environment sets the default, not the value: a flag given on the command line still wins.
// The variable is read once, while the tree is built, through the lookup function in Runtime, so a
// caller can replace the process environment.
void addDisableChangelogFlag(Command& c, const LookupEnv& env) {
  c.flags().addBool("disable-changelog", "", getEnvBoolOrDefault(env, "KORVATINE_DISABLE_CHANGELOG", false),
                    kDisableChangelog);
}
void addValidateSchemaFlag(Command& c, const LookupEnv& env) {
  c.flags().addBool("validate-schema", "", getEnvBoolOrDefault(env, "KORVATINE_VALIDATE_SCHEMA", false),
                    kValidateSchema);
}
void addExportReportToYAMLFlag(Command& c) { c.flags().addBool("export-report-to-yaml", "", false, kExportReport); }
void addDisablePelmoReportFlag(Command& c) { c.flags().addBool("disable-pelmo-report", "", false, kDisablePelmoReport); }
void addPelmoAPIURLFlag(Command& c) { c.flags().addString("pelmo-api-url", "", "", kPelmoAPIURL); }
// The value is passed on as text by App::relativePaths; no check against the two accepted words is
// made here or there.
void addRelativePathsFlag(Command& c, const LookupEnv& env) {
  c.flags().addString("relative-paths", "", getEnvStringOrDefault(env, "KORVATINE_RELATIVE_PATHS", "workingdirectory"),
                      kRelativePaths);
}
// Given to the two pipeline diff forms and to compose diff. run acts on it in the diff branch and
// nowhere else, so declaring it on another command would have no effect.
void addLocalCheckoutFlag(Command& c) { c.flags().addBool("local-checkout", "", false, kLocalCheckout); }

namespace {

// The switches of the commands that run pipelines: changelog, schema check,
// relative paths, reports.
void addRunFlags(Command& c, const LookupEnv& env) {
  // Each flag has its reader: changelog and schema in applyPipelineOptions, relative paths in
  // relativePaths, and the report flags and API URL in run. The first three and the API URL are
  // read without a lookup, so an apply or diff command must have them. For compose, the schema
  // switch is also read by composeManifestSets.
  addDisableChangelogFlag(c, env);
  addValidateSchemaFlag(c, env);
  addRelativePathsFlag(c, env);
  addExportReportToYAMLFlag(c);
  addDisablePelmoReportFlag(c);
  addPelmoAPIURLFlag(c);
}

}  // namespace

// Collects what the build fixes: version, build time and addresses. The engine is left for the
// caller to set, and a missing env or httpGet is filled in by the App constructor. The override
// just below therefore asks processEnv directly, because rt.env is not set yet.
Runtime Runtime::fromBuild() {
  Runtime rt;
  rt.version = core::version::Version;
  rt.buildTime = BuildTime();
  rt.releaseIndexURL = KORVATINE_RELEASE_INDEX_URL;
  rt.releaseNotesURL = KORVATINE_RELEASE_NOTES_URL;
  // Scenario tests point the release check at a loopback server.
  if (auto test = processEnv("KORVATINE_TEST_RELEASE_INDEX_URL"); test && !test->empty()) rt.releaseIndexURL = *test;
  rt.schemaBaseID = KORVATINE_SCHEMA_BASE_ID;
  rt.pelmoURL = KORVATINE_PELMO_URL;
  return rt;
}

namespace {

// The top-level command whose branch alone serves `args`, or "" when the whole
// tree is needed: for the root's help, suggestions, completion, the generated
// documentation, and whatever else the first word is. Flags before the
// command name take the whole tree too.
std::string branchFor(const std::vector<std::string>& args) {
  // A name listed here must also have its wanted() block in build, or the word would lead to a
  // root without any command. The reverse is allowed: docs and man are absent, so they get the
  // whole tree.
  static constexpr const char* kBranches[] = {"apply", "diff",    "prepare", "manifest", "pipeline",
                                              "pelmo", "show",    "compose", "version",  "jsonschema"};
  if (args.empty()) return "";
  // The comparison is exact and looks at the first word alone. "pipeline diff" gives "pipeline";
  // "--debug pipeline diff" and the misspelled "pipelin" both give "", the whole tree.
  for (const char* b : kBranches)
    if (args[0] == b) return b;
  return "";
}

}  // namespace

// With no arguments known in advance, every command is built, so execute may then be called with
// any of them.
App::App(Runtime rt) : App(std::move(rt), {}) {}

// The order matters: build asks the engine for its compose file name, reads flag defaults through
// rt_.env and puts pelmoURL into help examples, so all of them must be settled first. The
// arguments decide which branch exists, so execute must later receive the same ones; with others,
// the command asked for may be absent.
App::App(Runtime rt, const std::vector<std::string>& args) : rt_(std::move(rt)) {
  if (!rt_.env) rt_.env = processEnv;
  if (!rt_.httpGet) rt_.httpGet = releaseIndexGet;
  // The examples of login and logout append this text to the command, as does the warning in
  // App::pelmo; an empty one would show a command without its argument.
  if (rt_.pelmoURL.empty()) rt_.pelmoURL = "<pelmo-url>";
  // An engine from the caller is borrowed and must outlive this App. Without one, App creates and
  // owns its own. Either way e_ is not null from here on, and the handlers use it unchecked.
  if (rt_.engine) {
    e_ = rt_.engine;
  } else {
    ownEngine_ = std::make_unique<UnavailableEngine>();
    e_ = ownEngine_.get();
  }
  build(branchFor(args));
}

App::~App() = default;

// Builds a command without an action. The caller still has to add flags and set run before moving
// it into its parent.
std::unique_ptr<Command> App::leaf(const std::string& use, const std::string& shortHelp, cli::ArgsFunc args) {
  auto c = std::make_unique<Command>(use, shortHelp);
  c->args = std::move(args);
  return c;
}

// Builds the tree, or just the one branch named by only. Each block follows the same order: create
// the command, declare its flags, bind its handler, then move it into the parent, after which the
// local pointer is null. The bound lambdas hold this, so the App must stay at its address as long
// as the tree is used.
void App::build(const std::string& only) {
  const LookupEnv& env = rt_.env;
  // Asked before any flag exists: it is the default of every --file.
  defaultComposeFile_ = e_->DefaultComposeFilename();
  using Args = std::vector<std::string>;
  // Given to commands that either count their arguments in the handler, as pelmo does, or take no
  // interest in them. For the latter the lambda drops the list, so extra words are accepted
  // without effect.
  auto any = cli::ArbitraryArgs;
  auto atMostOne = cli::MaximumNArgs(1);

  root_ = std::make_unique<Command>("korvatine", "Korvatine is a declarative dependency manager command line tool",
                                    kRootLong);
  Command& root = *root_;
  root.setOut(rt_.out);
  root.setErr(rt_.err);
  // A branch alone is reached by its name: help, completion and the
  // completion requests are never.
  root.defaultCommands = only.empty();

  // The root first: its flags are the same whichever branches follow.
  root.persistentFlags().addBool("debug", "", false, "Debug Output");
  // Persistent flags are visible from every subcommand, and this one is read twice: preRun passes
  // it to the engine, and App::pelmo refuses to work without it.
  root.persistentFlags().addBool("experimental", "", false, "Enable Experimental mode");
  root.persistentFlags().addBool("unique-tmp-dir", "", false,
                                 "Use a unique temporary directory to allow running multiple Korvatine instances in "
                                 "parallel");
  root.persistentFlags().addBool("disable-version-check", "",
                                 getEnvBoolOrDefault(env, "KORVATINE_DISABLE_VERSION_CHECK", false),
                                 "Disable version check (env: KORVATINE_DISABLE_VERSION_CHECK)");
  // The hooks are bound on the root once and serve all leaves. They receive the leaf that was
  // called, which is how postRun can climb from it to its parents.
  root.persistentPreRun = [this](Command& c, const Args&) { return preRun(c); };
  root.persistentPostRun = [this](Command& c, const Args&) { return postRun(c); };

  // With only = "pipeline", just that block runs; with "" all of them do. A block skipped here
  // leaves its command unknown to the parser.
  auto wanted = [&](const char* name) { return only.empty() || only == name; };

  // apply, diff, prepare, show: the deprecated top-level commands.
  if (wanted("apply")) {
    // The short help is a single literal in two parts, and the usage shows an optional policy
    // reference. At most one is accepted, and manifestSet places that policy's files before the
    // ones given by flags.
    auto apply = leaf("apply NAME[:TAG|@DIGEST]",
                      "**Deprecated in favor of korvatine pipeline apply** apply checks if an update is needed then "
                      "apply the changes",
                      atMostOne);
    addManifestSetFlags(*apply, kSecretsSops);
    addApplyFlags(*apply, kCleanGitBranches);
    addCleanFlag(*apply);
    addDisableTLSFlag(*apply);
    addPipelineIDsFlag(*apply, kIDsApply);
    addLabelsFlag(*apply, kLabelsApply);
    addRunFlags(*apply, env);
    // The word at the end is the path, not a label: pipelineApply compares it to decide on the
    // deprecation warning, and run looks it up to find the operation. It must match one of the
    // strings tested there.
    apply->run = [this](Command& c, const Args& a) { return pipelineApply(c, a, "apply"); };
    root.add(std::move(apply));
  }

  if (wanted("diff")) {
    auto diff = leaf("diff NAME[:TAG|@DIGEST]", "**Deprecated in favor of korvatine pipeline diff** diff shows changes",
                     atMostOne);
    addManifestSetFlags(*diff, kSecretsSops);
    addCleanFlag(*diff);
    addDisableTLSFlag(*diff);
    addPipelineIDsFlag(*diff, kIDs);
    addLabelsFlag(*diff, kLabels);
    addRunFlags(*diff, env);
    addLocalCheckoutFlag(*diff);
    diff->run = [this](Command& c, const Args& a) { return pipelineDiff(c, a, "diff"); };
    root.add(std::move(diff));
  }

  if (wanted("prepare")) {
    auto prepare = leaf("prepare NAME[:TAG|@DIGEST]", "prepare run tasks needed for a run like `git clone`", atMostOne);
    addManifestSetFlags(*prepare, kSecretsSops);
    addCleanFlag(*prepare, kCleanUnclosed);
    addDisableTLSFlag(*prepare);
    addPipelineIDsFlag(*prepare, kIDs);
    addLabelsFlag(*prepare, kLabels);
    // Relative paths alone instead of addRunFlags: prepare publishes no report and has no
    // changelog or schema switch, and its handler reads none of those flags.
    addRelativePathsFlag(*prepare, env);
    prepare->run = [this](Command& c, const Args& a) { return pipelinePrepare(c, a, "prepare"); };
    root.add(std::move(prepare));
  }

  // manifest
  if (wanted("manifest")) {
    auto manifest = std::make_unique<Command>("manifest", "manifest executes specific manifest task such as upgrade");
    {
      // The path is optional, and manifestInit falls back to the current directory, ".". The leaf
      // has no flags of its own.
      auto init = leaf("init <path>", "init a new Korvatine policy", atMostOne);
      init->run = [this](Command& c, const Args& a) { return manifestInit(c, a); };

      // Exactly one reference is required, because manifestPull takes args.at(0) without a check
      // of the count.
      auto pull = leaf("pull NAME[:TAG|@DIGEST]", "pull manifest(s) from an OCI registry", cli::ExactArgs(1));
      addDisableTLSFlag(*pull);
      pull->run = [this](Command& c, const Args& a) { return manifestPull(c, a); };

      auto push = leaf("push [PATH]", "push manifest(s) to an OCI registry", cli::ExactArgs(1));
      // The directory default makes --config non-empty unless the user clears it, and manifestPush
      // falls back to the same name for that case. Changing the default means changing both
      // places.
      addConfigFlag(*push, {"korvatine.d"});
      addValuesFlag(*push);
      addSecretsFlag(*push, kSecrets);
      addDisableTLSFlag(*push);
      push->flags().addString("policy", "", "Policy.yaml", "Sets policy file containing policy metadata information");
      // No default, on purpose of the check in manifestPush: a push without a tag stops there with
      // an error before the registry is contacted.
      push->flags().addStringArray("tag", "t", {}, "Name and optionally a tag (format: \"name:tag\")");
      push->flags().addStringArray("assets", "", {},
                                   "Sets an asset file to push with the policy, such as a script or a data file. A "
                                   "manifest reaches it once pulled only with 'options.relativepaths: manifest'");
      push->flags().addBool("overwrite", "", false, "Overwrite existing manifest(s) in the registry like '--overwrite=true'");
      push->run = [this](Command& c, const Args& a) { return manifestPush(c, a); };

      auto mshow = leaf("show NAME[:TAG|@DIGEST]", "show manifest(s) which will be executed", atMostOne);
      addManifestSetFlags(*mshow, kSecrets);
      addCleanFlag(*mshow);
      addDisableTLSFlag(*mshow);
      addPipelineIDsFlag(*mshow, kIDsShort);
      addLabelsFlag(*mshow, kLabels);
      // Read by run in the show branch, which all three show commands share, so each of them has
      // to declare it.
      mshow->flags().addBool("disable-prepare", "", false, kDisablePrepare);
      mshow->flags().addBool("disable-templating", "", false, kDisableTemplating);
      mshow->flags().addBool("graph", "", false, "Output in graph format");
      // manifestShow reads and validates the flavor just when --graph is given, so a wrong value
      // without --graph goes unnoticed.
      mshow->flags().addString("graph-flavor", "", "dot",
                               "Flavor of graph format, accepted values are 'dot' for graphviz or 'mermaid'");
      addRelativePathsFlag(*mshow, env);
      mshow->run = [this](Command& c, const Args& a) { return manifestShow(c, a); };

      auto upgrade = leaf("upgrade", "upgrade executes manifest upgrade task", any);
      addConfigFlag(*upgrade);
      // The upgrade handler does not mention these two filters; run picks them up by lookup for
      // whichever command declares them.
      addPipelineIDsFlag(*upgrade, kIDsShort);
      addLabelsFlag(*upgrade, kLabels);
      // "-i" stands for --in-place here, while in the manifest set it stands for --values-inline.
      // upgrade can use it because it declares --config alone and not the whole set.
      upgrade->flags().addBool("in-place", "i", false,
                               "Write updated Korvatine manifest back to the same file instead of stdout");
      upgrade->run = [this](Command& c, const Args&) { return manifestUpgrade(c); };

      auto validate = leaf("validate", "validate manifest(s) against the Korvatine schema", any);
      validate->longHelp = kManifestValidateLong;
      // The set is declared without --disable-tls, which fits the handler: it passes no policy
      // reference, so nothing is pulled.
      addManifestSetFlags(*validate, kSecrets);
      validate->flags().addBool("disable-templating", "", false, kDisableTemplating);
      validate->flags().addBool("strict", "", false, kStrict);
      addRelativePathsFlag(*validate, env);
      validate->run = [this](Command& c, const Args&) { return manifestValidate(c); };

      // The leaves are moved in after all are complete. From here on the parent owns them and the
      // local names must not be used.
      manifest->add(std::move(init));
      manifest->add(std::move(pull));
      manifest->add(std::move(push));
      manifest->add(std::move(mshow));
      manifest->add(std::move(upgrade));
      manifest->add(std::move(validate));
    }
    root.add(std::move(manifest));
  }

  // pipeline
  if (wanted("pipeline")) {
    auto pipeline =
        std::make_unique<Command>("pipeline", "pipeline executes specific pipeline tasks such as diff or apply");
    {
      auto papply = leaf("apply NAME[:TAG|@DIGEST]", "apply checks if an update is needed then apply the changes",
                         atMostOne);
      addManifestSetFlags(*papply, kSecretsSops);
      addApplyFlags(*papply, kCleanGitBranches);
      addCleanFlag(*papply);
      addDisableTLSFlag(*papply);
      addPipelineIDsFlag(*papply, kIDsPipelineApply);
      addLabelsFlag(*papply, kLabels);
      addRunFlags(*papply, env);
      // Same handler as the top-level apply, but the longer path: run treats both alike, and no
      // deprecation warning is logged.
      papply->run = [this](Command& c, const Args& a) { return pipelineApply(c, a, "pipeline/apply"); };

      auto pdiff = leaf("diff NAME[:TAG|@DIGEST]", "diff shows changes", atMostOne);
      addManifestSetFlags(*pdiff, kSecretsSops);
      addCleanFlag(*pdiff);
      addDisableTLSFlag(*pdiff);
      addPipelineIDsFlag(*pdiff, kIDs);
      addLabelsFlag(*pdiff, kLabels);
      addRunFlags(*pdiff, env);
      // Needed by the diff branch of run, which calls applyLocalCheckoutFlag without looking the
      // flag up first.
      addLocalCheckoutFlag(*pdiff);
      pdiff->run = [this](Command& c, const Args& a) { return pipelineDiff(c, a, "pipeline/diff"); };

      auto pprepare = leaf("prepare NAME[:TAG|@DIGEST]", "prepare run tasks needed for a run like `git clone`", atMostOne);
      addManifestSetFlags(*pprepare, kSecretsSops);
      addCleanFlag(*pprepare, kCleanUnclosed);
      addDisableTLSFlag(*pprepare);
      addPipelineIDsFlag(*pprepare, kIDs);
      addLabelsFlag(*pprepare, kLabels);
      addRelativePathsFlag(*pprepare, env);
      pprepare->run = [this](Command& c, const Args& a) { return pipelinePrepare(c, a, "pipeline/prepare"); };

      pipeline->add(std::move(papply));
      pipeline->add(std::move(pdiff));
      pipeline->add(std::move(pprepare));
    }
    root.add(std::move(pipeline));
  }

  // pelmo
  if (wanted("pelmo")) {
    auto pelmo = std::make_unique<Command>("pelmo", "pelmo provides various Pelmo service integration.");
    {
      // Any number of arguments is accepted for all three leaves. config ignores them, while login
      // and logout insist on exactly one in App::pelmo, after the check for --experimental.
      auto config = leaf("config", "[Experimental] config shows the config file path", any);
      config->example = "korvatine pelmo config";
      // The explicit this-> is required: the local variable pelmo hides the member function of the
      // same name, and the plain call would not compile.
      config->run = [this](Command& c, const Args& a) { return this->pelmo(c, a, "config"); };

      auto login = leaf("login url", "[Experimental] login authenticates with the Pelmo.", any);
      login->example = "korvatine pelmo login " + rt_.pelmoURL;
      login->flags().addString("token", "", "",
                               "token defines the Pelmo API token. Without it, Korvatine prompts for one");
      // Both strings default to empty and are handed to the engine's Login as they are, next to
      // the URL from the argument.
      login->flags().addString("api-url", "", "", "api-url defines the pelmo API URL, <url>/api/v1beta1 by default");
      login->run = [this](Command& c, const Args& a) { return this->pelmo(c, a, "login"); };

      auto logout = leaf("logout url", "[Experimental] logout from an Pelmo service.", any);
      logout->example = "korvatine pelmo logout " + rt_.pelmoURL;
      logout->run = [this](Command& c, const Args& a) { return this->pelmo(c, a, "logout"); };

      pelmo->add(std::move(config));
      pelmo->add(std::move(login));
      pelmo->add(std::move(logout));
    }
    root.add(std::move(pelmo));
  }

  if (wanted("show")) {
    // Named showCmd so that the call in its lambda still finds App::show; a local called show
    // would hide it. The version, docs, man and jsonschema blocks do the same.
    auto showCmd = leaf("show NAME[:TAG|@DIGEST]",
                        "**Deprecated in favor of korvatine manifest show** Print the configuration that will be executed",
                        atMostOne);
    addManifestSetFlags(*showCmd, kSecrets);
    addCleanFlag(*showCmd);
    addDisableTLSFlag(*showCmd);
    addPipelineIDsFlag(*showCmd, kIDsShort);
    addLabelsFlag(*showCmd, kLabels);
    showCmd->flags().addBool("disable-prepare", "", false, kDisablePrepareShow);
    addRelativePathsFlag(*showCmd, env);
    showCmd->run = [this](Command& c, const Args& a) { return show(c, a); };
    root.add(std::move(showCmd));
  }

  // compose
  if (wanted("compose")) {
    auto compose =
        std::make_unique<Command>("compose", "compose executes specific Korvatine compose tasks such as diff or apply");
    {
      auto capply = leaf("apply", "apply checks and apply changes defined by the compose file", any);
      // Compose commands take their manifests from the policies in the compose file, so they have
      // the run switches but no --config, --values or --secrets.
      addApplyFlags(*capply, kCleanGitBranchesCompose);
      addCleanFlag(*capply);
      addDisableTLSFlag(*capply);
      addPipelineIDsFlag(*capply, kIDsComposeApply);
      addLabelsFlag(*capply, kLabels);
      addRunFlags(*capply, env);
      // The file default is the name the engine gave at the top of build, so changing it in the
      // engine changes the help text and the behaviour together.
      addComposeFlags(*capply, defaultComposeFile_, kFile, kOnlyPolicyIDs);
      capply->run = [this](Command& c, const Args&) { return composeApply(c); };

      auto cdiff = leaf("diff", "diff show changes defined by the compose file", any);
      addCleanFlag(*cdiff);
      addDisableTLSFlag(*cdiff);
      addPipelineIDsFlag(*cdiff, kIDsShort);
      addLabelsFlag(*cdiff, kLabels);
      addRunFlags(*cdiff, env);
      addLocalCheckoutFlag(*cdiff);
      addComposeFlags(*cdiff, defaultComposeFile_, kFileName, kOnlyPolicyIDs);
      cdiff->run = [this](Command& c, const Args&) { return composeDiff(c); };

      auto cshow = leaf("show", "show manifest(s) defined by the compose file that should be executed", any);
      // show has no --validate-schema, and composeShow therefore passes false to
      // composeManifestSets, which skips that flag.
      addCleanFlag(*cshow);
      addDisableTLSFlag(*cshow);
      addPipelineIDsFlag(*cshow, kIDs);
      addLabelsFlag(*cshow, kLabels);
      cshow->flags().addBool("disable-prepare", "", false, kDisablePrepare);
      cshow->flags().addBool("disable-templating", "", false, kDisableTemplating);
      addRelativePathsFlag(*cshow, env);
      addComposeFlags(*cshow, defaultComposeFile_, kFile, kOnlyPolicyIDs);
      cshow->run = [this](Command& c, const Args&) { return composeShow(c); };

      auto cvalidate = leaf("validate", "validate a compose file and the manifests of its policies", any);
      cvalidate->longHelp = kComposeValidateLong;
      // This leaf has neither --clean nor the pipeline filters, which run accepts: the filters are
      // looked up first, and --clean is read in the apply, diff, prepare and show branches alone.
      addDisableTLSFlag(*cvalidate);
      cvalidate->flags().addBool("disable-templating", "", false, kDisableTemplating);
      cvalidate->flags().addBool("strict", "", false, kStrict);
      // Travels with --strict and the policy filters in the options built by
      // composeValidateOptions, not through the engine's shared Options.
      cvalidate->flags().addBool("compose-only", "", false, kComposeOnly);
      addRelativePathsFlag(*cvalidate, env);
      addComposeFlags(*cvalidate, defaultComposeFile_, kFileName, kOnlyPolicyIDsValidate);
      cvalidate->run = [this](Command& c, const Args&) { return composeValidate(c); };

      compose->add(std::move(capply));
      compose->add(std::move(cdiff));
      compose->add(std::move(cshow));
      compose->add(std::move(cvalidate));
    }
    root.add(std::move(compose));
  }

  if (wanted("version")) {
    // Extra words are an error here, unlike for the leaves that accept any. The action does not
    // pass through run, so it starts no telemetry span.
    auto versionCmd = leaf("version", "Print current application version", cli::NoArgs);
    versionCmd->run = [this](Command& c, const Args&) { return version(c); };
    root.add(std::move(versionCmd));
  }

  if (wanted("docs")) {
    // docs and man are missing from kBranches, so calling either builds the whole tree. Listed
    // there, they would find nothing but themselves below the root.
    auto docsCmd = leaf("docs", "Generate korvatine documentation", any);
    docsCmd->hidden = true;
    docsCmd->flags().addString("docs", "d", "./docs", "Specify the directory where to generate documentation files");
    docsCmd->run = [this](Command& c, const Args&) { return docs(c); };
    root.add(std::move(docsCmd));
  }

  if (wanted("man")) {
    auto manCmd = leaf("man", "Generates Korvatine's command line manpages", cli::NoArgs);
    manCmd->hidden = true;
    manCmd->silenceUsage = true;
    manCmd->disableFlagsInUseLine = true;
    manCmd->run = [this](Command& c, const Args&) { return man(c); };
    root.add(std::move(manCmd));
  }

  if (wanted("jsonschema")) {
    auto jsonschemaCmd = leaf("jsonschema", "**Experimental** Export JsonSchema to file", any);
    jsonschemaCmd->flags().addString("directory", "d", "./", "Export schema to directory");
    // The default comes from Runtime, so a caller that supplies its own Runtime can change it; run
    // passes the result to GenerateSchema together with the directory.
    jsonschemaCmd->flags().addString("baseid", "b", rt_.schemaBaseID, "Define schema baseid");
    jsonschemaCmd->run = [this](Command& c, const Args&) { return jsonschema(c); };
    root.add(std::move(jsonschemaCmd));
  }
}

// Turns the outcome into a process status. Success is 0. An error made by exitFailure carries its
// own status and was logged where it arose, so it is returned silently. Any other error, such as a
// broken argument rule, is printed here and gives 1.
int App::execute(const std::vector<std::string>& args) {
  Status st;
  // Whatever a library throws ends as an error line, never as an abort.
  try {
    // The deferred steps of run have finished by the time a catch block is entered, since
    // unwinding destroys its locals first.
    st = root_->execute(args);
  } catch (const std::exception& e) {
    st = fail(format("unexpected failure: %s", e.what()));
  } catch (...) {
    st = fail("unexpected failure: unknown exception");
  }
  if (st) return 0;
  // A negative code marks an error without an exit status. An error carrying 1 returns at the next
  // line and prints nothing more.
  int code = cli::exitCodeOf(st.error());
  if (code >= 0) return code;
  log::Errorf("%s %s", "✗", core::telemetry::SanitizeError(st.error()));
  return 1;
}

// The same arguments go to the constructor and to execute, which the choice of a single branch
// relies on. This App is a temporary: it is destroyed once the status is known, so this form can
// be called repeatedly.
int Execute(const std::vector<std::string>& args, Runtime rt) { return App(std::move(rt), args).execute(args); }

int Execute(int argc, char** argv, Engine* engine) {
  // Drops the program name: with argc = 3 and "korvatine pipeline diff" the list is {"pipeline",
  // "diff"}. With argc = 0 there is no name to skip, so both ends are argv and the list is empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  Runtime rt = Runtime::fromBuild();
  // May be null, in which case the App constructor supplies its own engine. The engine stays the
  // property of the caller.
  rt.engine = engine;
  // The process ends when this returns: the command tree is not taken apart
  // (a fifth of the work of a short run).
  auto* app = new App(std::move(rt), args);
  // ~App does not run on this route. Work that must happen at the end of a command therefore
  // belongs in postRun or in the deferred steps of run, not in the destructor of an App member.
  return app->execute(args);
}

}  // namespace korvatine::cmd
