/*
 * Crawls a folder for workflow files and composite actions and turns their references into update
 * manifests. New checks the options and sets the root, the name patterns and the credential table.
 * DiscoverManifests then fills two file lists, sets up the lock state and runs discoverManifests,
 * which decodes the files and passes each step with a `uses` to handle. That method parses the
 * reference and sends it to the Docker or the action manifest builder. Problems in one file or
 * reference are logged and skipped, while a failed folder walk ends the run.
 */
#include "pkg/plugins/autodiscovery/githubaction/githubaction.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/glob/glob.hpp"
#include "lib/yaml/yaml.hpp"
#include "lib/yamlpath/path.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/fswalk.hpp"
#include "pkg/plugins/autodiscovery/containerimage/containerimage.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::githubaction {

namespace log = ::korvatine::core::log;

namespace {

// A pattern that glob::Match rejects counts as no match and the next one is tried; an empty list
// matches nothing.
bool matchesAny(const std::vector<std::string>& patterns, const std::string& name) {
  for (const auto& p : patterns) {
    auto m = glob::Match(p, name);
    if (m && *m) return true;
  }
  return false;
}

// The version comment of every step, from the nodes of the parse the
// document was decoded from.
void readStepComments(std::string_view text, const yaml::Node& root, const std::string& keyPath, Step& step) {
  // Failures in here leave CommentDigest untouched and are only logged, so the step itself is
  // still handled.
  auto path = yamlpath::Path::Compile(keyPath);
  if (!path) {
    log::Debugf("skipping %q, error creating yaml path: %v", keyPath, path.error().message());
    return;
  }
  auto found = path->Find(root);
  if (!found) {
    log::Debugf("skipping %q, error filtering node: %v", keyPath, found.error().message());
    return;
  }
  // Only a selection of one single node has a place in the text from which a trailing comment can
  // be read.
  if (found->kind != yamlpath::Selection::Kind::Node || found->node == nullptr) return;
  step.CommentDigest = lineCommentAfter(text, *found->node);
}

// Returns the decoded first document together with the parsed ones, because comments are not part
// of the decoded record and must be read from the nodes. A file without documents gives a default
// Document and an empty list, so callers have to test the list before they take its front.
template <class Document>
Result<std::pair<Document, std::vector<yaml::Document>>> decodeFile(std::string_view text, const std::string& path) {
  auto docs = yaml::Parse(text);
  if (!docs) return fail(errorf("error unmarshalling YAML file %s: %w", path, docs.error()));
  if (docs->empty()) return std::pair<Document, std::vector<yaml::Document>>{Document{}, std::move(*docs)};
  auto d = containerimage::DecodeDocument<Document>(docs->front());
  if (!d) return fail(errorf("error unmarshalling YAML file %s: %w", path, d.error()));
  // A first document that decodes to no value becomes a default Document, which has no steps to
  // handle.
  return std::pair<Document, std::vector<yaml::Document>>{d->value_or(Document{}), std::move(*docs)};
}

Result<std::string> readFile(const std::string& path) {
  auto content = core::pipeline::autodiscovery::fswalk::ReadFile(path);
  if (!content) return fail(errorf("error opening file %s: %w", path, content.error()));
  return content;
}

}  // namespace

// ---------------------------------------------------------------- records

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using record::field;
  using R = MatchingRule;
  static const record::Fields<R> f = common::RuleFields<R>(
      "the file's path relative to the root",
      {
          field("Actions", &R::Actions)
              .doc("reference name to a semantic-version constraint; an empty constraint takes every version")
              .omitEmpty(),
      });
  return f;
}

Status MatchingRules::Validate() const {
  // The predicate picks out rules with neither a path nor actions, which would put no condition on
  // a reference.
  return common::RequireFields(*this, "path or actions", [](const auto& r) {
    return r.Path.empty() && r.Actions.empty();
  });
}

bool MatchingRules::isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& name,
                                    const std::string& version) const {
  // The path part is left to AnyRuleMatches; this adds a name and version check only for rules
  // that list actions, so a rule with just a path takes every reference in the files it covers.
  return common::AnyRuleMatches(*this, rootDir, relPath, [&](const auto& rule, common::RuleCheck& check) {
    if (!rule.Actions.empty()) check.add(utils::crawler::MatchNameVersion(rule.Actions, name, version));
  });
}

common::Options Spec::options() const { return common::ImageOptions(*this, Files); }

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  static const record::Fields<S> f{
      field("Files", &S::Files).doc("glob patterns for the base names of workflow files").omitEmpty(),
      field("Actions", &S::Actions).doc("glob patterns for the names of folders holding composite actions").omitEmpty(),
      common::IgnoreField<S>("references"),
      common::fieldOf<S>("Only", &S::Only).doc("when set, the only references to handle").omitEmpty(),
      common::RootDirField<S>(),
      common::VersionFilterField<S>(),
      common::AgeField<S>("release-age window of the sources of action manifests"),
      field("Credentials", &S::Credentials).doc("forge host to its kind, token or GitHub App").omitEmpty(),
      field("CredentialsDocker", &S::CredentialsDocker)
          .doc("registry host to credentials; only the mirror condition carries them")
          .omitEmpty(),
      field("RegistryMappings", &S::RegistryMappings)
          .doc("mirror prefix to the upstream prefix the generated sources ask")
          .omitEmpty(),
      field("Digest", &S::Digest).doc("pin commit digests of actions and digests of images (default true)").omitEmpty(),
  };
  return f;
}

// Accepts the two ways to write a job container: "container: alpine:3" and a mapping with an
// "image" key. A mapping without the key, or a null, leaves Image empty, and discoverManifests
// then makes nothing for the container.
Status JobContainer::fromValue(const Value& v) {
  const Value* image = &v;
  if (v.is_object()) {
    auto it = v.find("image");
    if (it == v.end()) return {};
    image = &*it;
  }
  if (image->is_null()) return {};
  if (image->is_string()) {
    Image = image->get<std::string>();
    // True only if the text is the container value itself. It decides later whether the target key
    // ends in ".container" or ".container.image", and the wrong one would point at a node that
    // does not hold the image.
    ShortForm = image == &v;
    return {};
  }
  if (image->is_number()) {
    Image = image->dump();
    return {};
  }
  return fail(format("container: an image text or a mapping was expected, not %s", v.type_name()));
}

// Writes the mapping form whichever form was read, so ShortForm does not survive a round trip.
Value JobContainer::toValue() const { return Value::object({{"image", Image}}); }

const record::Fields<Step>& Step::fields() {
  using record::field;
  // CommentDigest is not among the fields, as a comment is no YAML value; readStepComments fills
  // it after decoding.
  static const record::Fields<Step> f{field("Name", &Step::Name), field("Uses", &Step::Uses)};
  return f;
}

const record::Fields<Job>& Job::fields() {
  using record::field;
  static const record::Fields<Job> f{field("Steps", &Job::Steps), field("Container", &Job::Container)};
  return f;
}

const record::Fields<Workflow>& Workflow::fields() {
  using record::field;
  static const record::Fields<Workflow> f{field("Name", &Workflow::Name), field("Jobs", &Workflow::Jobs)};
  return f;
}

const record::Fields<CompositeAction>& CompositeAction::fields() {
  using record::field;
  static const record::Fields<CompositeAction> f{field("Runs", &CompositeAction::Runs)};
  return f;
}

// ---------------------------------------------------------------- files

std::string stepKeyPath(const githubActionManifestSpec& ref) {
  // StepID counts from zero over all steps, so the third step of a composite action gives
  // "$.runs.steps[2].uses".
  if (ref.Composite) return format("$.runs.steps[%d].uses", ref.StepID);
  // KeySegment brings its own separator, which is why no dot stands after "$.jobs". The same path
  // finds the step's comment and serves as the target key of a Docker step, so a change here
  // affects both.
  return format("$.jobs%s.steps[%d].uses", common::KeySegment(ref.JobID), ref.StepID);
}

// Decodes the workflow, then goes over its steps a second time to add the version comments.
Result<Workflow> parseWorkflow(std::string_view text, const std::string& path) {
  auto decoded = decodeFile<Workflow>(text, path);
  if (!decoded) return fail(decoded.error());
  auto& [workflow, docs] = *decoded;
  // Guards the calls of docs.front() below, which an empty list does not allow.
  if (docs.empty()) return workflow;
  for (auto& [jobID, job] : workflow.Jobs)
    for (size_t l = 0; l < job.Steps.size(); ++l)
      readStepComments(text, docs.front().root,
                       stepKeyPath({.JobID = jobID, .StepID = static_cast<int>(l)}), job.Steps[l]);
  return workflow;
}

// The counterpart of parseWorkflow for a single list of steps, addressed below "$.runs" and
// without a job.
Result<CompositeAction> parseCompositeAction(std::string_view text, const std::string& path) {
  auto decoded = decodeFile<CompositeAction>(text, path);
  if (!decoded) return fail(decoded.error());
  auto& [action, docs] = *decoded;
  if (docs.empty()) return action;
  for (size_t k = 0; k < action.Runs.Steps.size(); ++k)
    readStepComments(text, docs.front().root, stepKeyPath({.Composite = true, .StepID = static_cast<int>(k)}),
                     action.Runs.Steps[k]);
  return action;
}

Result<Workflow> loadGitHubActionWorkflow(const std::string& path) {
  auto text = readFile(path);
  if (!text) return fail(text.error());
  return parseWorkflow(*text, path);
}

Result<CompositeAction> loadCompositeAction(const std::string& path) {
  auto text = readFile(path);
  if (!text) return fail(text.error());
  return parseCompositeAction(*text, path);
}

// ---------------------------------------------------------------- crawler

Result<std::unique_ptr<GitHubAction>> GitHubAction::New(const Value& options, const std::string& rootDir,
                                                        const std::string& scmID, const std::string& actionID) {
  auto spec = common::DecodeSpec<Spec>(options);
  if (!spec) return fail(spec.error());
  // An invalid age window stops the creation here, before any folder is looked at.
  if (auto st = spec->Age.Validate(); !st) return fail(errorf("invalid age spec: %w", st.error()));

  std::string root = rootDir;
  // Without a root the current directory is crawled, unless an absolute
  // `rootdir` names the directory itself.
  if (root.empty() && !(fs::IsAbs(spec->RootDir) && scmID.empty())) {
    // Reached, for example, with a relative `rootdir` such as "sub" and no root. An absolute
    // `rootdir` needs no current directory as long as no scmID is given.
    log::Warningf("%s", utils::crawler::ErrNoWorkingDirectory.message());
    auto cwd = fs::Abs(".");
    if (!cwd) return fail(cwd.error());
    root = *cwd;
  }
  // Must come before the move of `spec` below, since the options are taken from it.
  auto crawl = common::NewCrawl(spec->options(), root, scmID, actionID,
                                {.digest = true, .filematch = defaultWorkflowFiles, .warnNoRoot = true});
  if (!crawl) return fail(crawl.error());

  std::unique_ptr<GitHubAction> g(new GitHubAction());
  g->spec_ = std::move(*spec);
  g->crawl_ = std::move(*crawl);
  // Built from g->spec_ because `spec` has been moved from by now. The table keeps its own
  // entries, so what lookups add to it does not show up in the setting.
  g->credentials_ = credentialTable(g->spec_.Credentials);
  g->files_ = g->crawl_.filematch;
  // An empty list in the setting means the default folder names, not "no composite actions".
  g->actions_ = g->spec_.Actions.empty() ? defaultCompositeActionNames : g->spec_.Actions;
  return g;
}

// Workflows and composite actions, wherever they sit below the search folder.
core::pipeline::autodiscovery::Readers GitHubAction::Reads() const {
  core::pipeline::autodiscovery::Reader r{.again = true};
  // With an empty crawl the reader goes out without a `wants` test, as there is no search folder
  // to compare paths with.
  if (crawl_.empty()) return {r};
  // The folder is captured by value, so the predicate does not depend on this object staying
  // alive.
  r.wants = [dir = crawl_.searchDir](const std::string& path) {
    if (!path.starts_with(dir)) return false;
    const std::string base = fs::Base(path);
    if (base == "action.yml" || base == "action.yaml") return true;
    // Coarser than the search itself: any path with a "workflows" folder is wanted, whatever the
    // forge folder above it or the file's name.
    return path.find("/workflows/") != std::string::npos;
  };
  return {r};
}

Result<std::vector<std::string>> GitHubAction::DiscoverManifests() {
  log::Heading("GitHub Action");
  if (crawl_.empty()) return std::vector<std::string>{};
  // Both lists are emptied first, or a second run would append the same files and repeat their
  // manifests.
  workflowFiles_.clear();
  compositeActionFiles_.clear();
  if (auto st = searchWorkflowFiles(crawl_.searchDir); !st) return fail(st.error());
  if (auto st = searchCompositeActionFiles(crawl_.searchDir); !st) return fail(st.error());
  // Has to be set before discoverManifests, which asks lock_ about each workflow file. Probes
  // given to the object take the place of those of the process.
  lock_ = lockState::setup(crawl_.rootDir, credentials_, probes_ ? *probes_ : processProbes());
  return discoverManifests();
}

// Accepts files at any depth below a Forgejo or Gitea workflows folder, such as
// ".gitea/workflows/sub/ci.yaml". ".github" is left out, so there only files directly in
// "workflows" are taken.
bool GitHubAction::isNestedWorkflow(const std::string& searchDir, const std::string& path) const {
  auto rel = fs::Rel(searchDir, path);
  if (!rel) return false;
  // RootDir is put back in front because the search may start inside the forge folder: with
  // RootDir ".gitea" and the relative path "workflows/sub/ci.yaml", the folder name would
  // otherwise be lost.
  std::string joined = spec_.RootDir.empty() ? *rel : spec_.RootDir + "/" + *rel;
  if (joined.empty() || fs::IsAbs(joined)) return false;
  std::string clean = fs::Clean(joined);
  // After cleaning, a leading ".." means that the path leaves the root, so it cannot count as one
  // of its workflows.
  if (clean == ".." || clean.starts_with("../")) return false;
  // The added slash lets a forge folder at the very top match the same text as a deeper one, while
  // "x.gitea/workflows/" still fails.
  std::string rooted = "/" + clean;
  return rooted.find("/.forgejo/workflows/") != std::string::npos ||
         rooted.find("/.gitea/workflows/") != std::string::npos;
}

Status GitHubAction::searchWorkflowFiles(const std::string& searchDir) {
  auto visit = [&](const std::string& path, const fs::DirEntry* entry, const Error&) -> Status {
    // Entries the walk could not read arrive as null; they are passed over and the walk goes on.
    if (entry == nullptr || entry->IsDir()) return {};
    if (!matchesAny(files_, entry->name)) return {};
    const std::string dir = fs::Dir(path);
    // The folder two levels above the file: for "/r/.github/workflows/ci.yml" this is ".github",
    // and Base(dir) is "workflows". A file directly in such a folder need not be a regular one,
    // unlike the nested ones.
    const std::string forge = fs::Base(fs::Dir(dir));
    const bool inWorkflows =
        fs::Base(dir) == "workflows" && (forge == ".github" || forge == ".gitea" || forge == ".forgejo");
    // One listing per file, however many patterns match its name.
    if (inWorkflows || (entry->IsRegular() && isNestedWorkflow(searchDir, path))) workflowFiles_.push_back(path);
    return {};
  };
  if (auto st = core::pipeline::autodiscovery::fswalk::WalkDir(searchDir, visit); !st) return st;
  log::Debugf("%d GitHub workflow(s) found", workflowFiles_.size());
  return {};
}

Status GitHubAction::searchCompositeActionFiles(const std::string& searchDir) {
  auto visit = [&](const std::string& path, const fs::DirEntry* entry, const Error&) -> Status {
    if (entry == nullptr || entry->IsDir()) return {};
    if (entry->name != "action.yml" && entry->name != "action.yaml") return {};
    // The patterns apply to the folder that holds the file, so "/r/setup/action.yml" is tested as
    // "setup". The file name itself is fixed above.
    if (matchesAny(actions_, fs::Base(fs::Dir(path)))) compositeActionFiles_.push_back(path);
    return {};
  };
  if (auto st = core::pipeline::autodiscovery::fswalk::WalkDir(searchDir, visit); !st) return st;
  log::Debugf("%d Composite Action(s) found", compositeActionFiles_.size());
  return {};
}

// `ref` arrives with the place of the step and its comment; the parts of the action name are
// filled in here. `imageKey` is used only for Docker steps.
void GitHubAction::handle(const std::string& uses, const std::string& relPath, const std::string& imageKey,
                          githubActionManifestSpec ref, bool skipActions, std::vector<std::string>& manifests) {
  ActionName name = parseActionName(uses);
  Result<std::optional<std::string>> manifest = std::optional<std::string>();
  if (name.Kind.empty()) {
    log::Debugf("GitHub action %q not supported, skipping", uses);
    return;
  }
  if (name.Kind == kKindLocal) {
    log::Debugf("Relative path action %q found, skipping", uses);
    return;
  }
  // Comes before the skipActions test, so Docker images are still updated in a workflow whose
  // actions are skipped.
  if (name.Kind == kKindDocker) {
    manifest = getDockerManifest({.ActionName = uses, .Image = uses, .RelativeFoundFile = relPath, .TargetKey = imageKey});
  } else {
    if (skipActions) return;
    ref.URL = name.URL;
    ref.Owner = name.Owner;
    ref.Repository = name.Repository;
    ref.Directory = name.Directory;
    ref.Reference = name.Reference;
    ref.RelativeFoundFile = relPath;
    manifest = getGitHubActionManifest(ref);
  }
  // The error ends here, so one reference that fails does not cost the manifests of the others.
  if (!manifest) {
    log::Errorf("getting GitHub Action manifest: %s", manifest.error().message());
    return;
  }
  // An empty optional means that the reference was skipped without an error.
  if (*manifest) manifests.push_back(std::move(**manifest));
}

std::vector<std::string> GitHubAction::discoverManifests() {
  std::vector<std::string> manifests;
  for (const auto& file : compositeActionFiles_) {
    log::Debugf("parsing Composite Action file %q", file);
    auto at = crawl_.Locate(file);
    // A file that cannot be placed below the root has no relative path for rules and targets, so
    // it is passed over.
    if (!at) {
      log::Debugf("%s", at.error().message());
      continue;
    }
    auto action = loadCompositeAction(file);
    if (!action) {
      log::Debugf("%s", action.error().message());
      continue;
    }
    for (size_t k = 0; k < action->Runs.Steps.size(); ++k) {
      const Step& step = action->Runs.Steps[k];
      // Steps without `uses` are skipped but still counted: if a "run" step comes first, the
      // action after it has index 1, as in the file.
      if (step.Uses.empty()) continue;
      githubActionManifestSpec ref;
      ref.CommentDigest = step.CommentDigest;
      // Must be set before stepKeyPath(ref) is called, which chooses between the composite and the
      // job path by it.
      ref.Composite = true;
      ref.StepID = static_cast<int>(k);
      // Composite actions pass false for skipActions, because the lock state is asked for workflow
      // files only.
      handle(step.Uses, at->relPath, stepKeyPath(ref), ref, false, manifests);
    }
  }
  for (const auto& file : workflowFiles_) {
    log::Debugf("parsing GitHub Action workflow file %q", file);
    auto at = crawl_.Locate(file);
    if (!at) {
      log::Debugf("%s", at.error().message());
      continue;
    }
    auto workflow = loadGitHubActionWorkflow(file);
    if (!workflow) {
      log::Debugf("%s", workflow.error().message());
      continue;
    }
    // Asked once per file by its relative path; `locked` and `skip` then hold for all jobs in the
    // workflow.
    const workflowLock locked = lock_.of(at->relPath);
    for (const auto& [jobID, job] : workflow->Jobs) {
      // The container is handled apart from the steps and regardless of locked.skip, since it
      // names an image and not an action.
      if (!job.Container.Image.empty()) {
        const std::string key =
            "$.jobs" + common::KeySegment(jobID) + (job.Container.ShortForm ? ".container" : ".container.image");
        auto manifest = getDockerManifest({.ActionName = job.Container.Image,
                                           .Image = job.Container.Image,
                                           .RelativeFoundFile = at->relPath,
                                           .TargetKey = key});
        if (!manifest) log::Errorf("getting GitHub Action manifest: %s", manifest.error().message());
        else if (*manifest) manifests.push_back(std::move(**manifest));
      }
      for (size_t l = 0; l < job.Steps.size(); ++l) {
        const Step& step = job.Steps[l];
        if (step.Uses.empty()) continue;
        githubActionManifestSpec ref;
        ref.CommentDigest = step.CommentDigest;
        ref.JobID = jobID;
        ref.StepID = static_cast<int>(l);
        // Only records the lock in the reference; whether actions are left out altogether is
        // decided by locked.skip below.
        ref.LockWorkflow = locked.locked;
        handle(step.Uses, at->relPath, stepKeyPath(ref), ref, locked.skip, manifests);
      }
    }
  }
  return manifests;
}

}  // namespace korvatine::plugins::autodiscovery::githubaction
