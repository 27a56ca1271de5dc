/*
 * Answers questions about a loaded manifest and prepares it for running and for display. The
 * directory methods start from filename_: BaseDir says where relative paths begin, and
 * ManifestAssets where the manifest's own files may be read. EnsureLocalScm adds a guessed "local"
 * entry to Spec when something refers to it, using BaseDir for the guess, so the filename and
 * options must be set before it is called. Display prints a masked copy and leaves Spec as it is.
 */
#include "pkg/core/pipeline/config/config.hpp"

#include <algorithm>
#include <cerrno>

#include "lib/diff/diff.hpp"
#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/hash/hash.hpp"
#include "lib/redact/redact.hpp"
#include "lib/unicode/unicode.hpp"
#include "lib/url/url.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/registry/registry.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::pipeline::config {

int YAMLSetIdent = 4;
bool TemplatingDiff = false;
bool Experimental = false;

const std::map<std::string, std::string>& deprecatedReplacements() {
  // Former key to current key; "conditionids" and "depends_on" both lead to "dependson".
  static const std::map<std::string, std::string> table{
      {"title", "name"},
      {"pullrequests", "actions"},
      {"conditionids", "dependson"},
      {"depends_on", "dependson"},
  };
  return table;
}

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  static const record::Fields<Spec> f{
      field("Name", &Spec::Name).doc("the pipeline name").omitEmpty(),
      field("ID", &Spec::ID).doc("identifier other manifests name in their dependson").omitEmpty(),
      field("DependsOn", &Spec::DependsOn).doc("ids of manifests whose pipelines run first").omitEmpty(),
      field("PipelineID", &Spec::PipelineID).doc("the pipeline identifier").omitEmpty(),
      field("AutoDiscovery", &Spec::AutoDiscovery).doc("crawlers that generate pipelines").omitEmpty(),
      field("Title", &Spec::Title).doc("deprecated, use name").hidden().omitEmpty(),
      field("PullRequests", &Spec::PullRequests).doc("deprecated, use actions").hidden().omitEmpty(),
      field("Actions", &Spec::Actions).doc("pull or merge requests, by identifier").omitEmpty(),
      field("SCMs", &Spec::SCMs).doc("repositories, by identifier").omitEmpty(),
      field("Sources", &Spec::Sources).doc("sources, by identifier").omitEmpty(),
      field("Conditions", &Spec::Conditions).doc("conditions, by identifier").omitEmpty(),
      field("Targets", &Spec::Targets).doc("targets, by identifier").omitEmpty(),
      field("Version", &Spec::Version).doc("the lowest program version that may run this manifest").omitEmpty(),
      field("Options", &Spec::Options).doc("manifest options").omitEmpty(),
      field("Labels", &Spec::Labels).doc("labels matched by the run's label filter").omitEmpty(),
  };
  return f;
}

namespace {

// Go's filepath.Dir: everything before the last separator, cleaned; "." when there is none.
std::string dirPart(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // The slash is kept in the part handed on, so "/a.yaml" gives "/" and not an empty path.
  return core::pathresolver::cleanPath(path.substr(0, slash + 1));
}

std::string absolute(const std::string& path) {
  if (path.starts_with("/")) return core::pathresolver::cleanPath(path);
  auto cwd = fs::Getwd();
  // Without a working directory the path comes back unchanged and may still be relative.
  if (!cwd) return path;
  return core::pathresolver::cleanPath(*cwd + "/" + path);
}

}  // namespace

Config::Config() = default;

Config::Config(std::string filename, config::Spec spec)
    : Spec(std::move(spec)), filename_(std::move(filename)) {}

std::string Config::BaseDir() const {
  // The filename is not made absolute here: "deploy/a.yaml" gives "deploy", and a bare "a.yaml"
  // gives ".".
  if (Spec.Options.RelativePaths == RelativePathManifest && !filename_.empty()) return dirPart(filename_);
  return baseDir_;
}

core::pathresolver::ManifestAssets Config::ManifestAssets() const {
  // A manifest without a file has no directory of its own, so both Dir and Root stay empty.
  if (filename_.empty()) return {};
  core::pathresolver::ManifestAssets assets;
  // Made absolute first, so that the store and repository lookups below do not start from a
  // relative path.
  std::string file = absolute(filename_);
  assets.Dir = dirPart(file);
  // A pulled policy's files may reach each other, nothing beside them.
  if (auto [store, inStore] = registry::PolicyRootDir(file); inStore) {
    assets.Root = store;
    return assets;
  }
  auto [root, found] = pathresolver::RepositoryRoot(assets.Dir);
  // Inside a repository, files up to its root are within reach; outside one, the manifest's own
  // directory is the limit.
  assets.Root = found ? root : assets.Dir;
  return assets;
}

void Config::SetManifestID(std::string_view text) { manifestID_ = hash::Sha256Hex(text); }

// Assigns a fresh Config over this one, so the filename and manifest ID go along with the spec.
void Config::Reset() { *this = Config(); }

// Looks through the four sections whose entries can name an scm; one reference is enough.
bool Config::needScm(const std::string& id) const {
  for (const auto& [_, s] : Spec.Sources)
    if (s.ResourceConfig.SCMID == id) return true;
  for (const auto& [_, c] : Spec.Conditions)
    if (c.ResourceConfig.SCMID == id) return true;
  for (const auto& [_, t] : Spec.Targets)
    if (t.ResourceConfig.SCMID == id) return true;
  for (const auto& [_, a] : Spec.Actions)
    if (a.ScmID == id) return true;
  return false;
}

Status Config::EnsureLocalScm() {
  if (!needScm("local")) return {};
  auto existing = Spec.SCMs.find("local");
  // A disabled "local" entry is the user's opt-out and is left untouched, even though something
  // refers to it.
  if (existing != Spec.SCMs.end() && existing->second.Disabled) return {};
  // Guessing works on a copy, so a failed AutoGuess leaves Spec.SCMs as it was. An entry that is
  // already there is the starting point, which hands its written settings to the guess.
  pipeline::scm::Config local = existing != Spec.SCMs.end() ? existing->second : pipeline::scm::Config{};
  if (!git_) git_ = pipeline::scm::NewGitRemotes();
  if (auto st = local.AutoGuess("local", BaseDir(), "", *git_); !st) return st;
  // Must come before the insertion below, after which the map is never empty. The notice therefore
  // appears only when the manifest has no scms at all.
  if (Spec.SCMs.empty()) {
    log::Infof(
        "\nINFO: A configuration for the 'local' SCM is automatically guessed. To opt-out, please set "
        "`scms.local.disabled` to the value `true`\n");
  }
  Spec.SCMs["local"] = std::move(local);
  return {};
}

// Tries the pipeline name, then the name of the target if it is the only one, then a text built
// from the source kind. For a source of kind "dockerimage" and version "1.2.3" the last gives
// "deps: [dockerimage] Bump version to 1.2.3".
std::string Config::GetChangelogTitle(const std::string& targetID, const std::string& version) const {
  if (!Spec.Name.empty()) return Spec.Name;
  auto target = Spec.Targets.find(targetID);
  // With several targets no single name can speak for the pipeline, so the title falls through to
  // the fallback.
  if (Spec.Targets.size() == 1 && target != Spec.Targets.end() && !target->second.ResourceConfig.Name.empty())
    return target->second.ResourceConfig.Name;
  log::Warningf("**Fallback** Please add a name to your configuration using the field 'name: <your pipeline>'");
  // Stays empty when the target or its source is not found; the title then reads "deps: [] Bump
  // version to ...".
  std::string kind;
  if (target != Spec.Targets.end()) {
    auto source = Spec.Sources.find(target->second.SourceID);
    if (source != Spec.Sources.end()) kind = source->second.ResourceConfig.Kind;
  }
  return format("deps: [%s] Bump version to %s", kind, version);
}

std::string manifestStream::redact(std::string text) const {
  for (const auto& secret : secretTexts) {
    size_t at = 0;
    while ((at = text.find(secret, at)) != std::string::npos) {
      text.replace(at, secret.size(), "****");
      // Steps over the four asterisks just written. Otherwise a secret that is itself "*" would
      // match its own mask and the loop would never end.
      at += 4;
    }
  }
  return text;
}

namespace {

// Whether `key` is the lower-case `word` without regard to case.
bool keyIs(std::string_view key, std::string_view word) {
  return key.size() == word.size() && std::equal(key.begin(), key.end(), word.begin(), [](char k, char w) {
           // The cast matters: std::tolower is undefined for negative values, which a plain char
           // can hold for non-ASCII bytes.
           return std::tolower(static_cast<unsigned char>(k)) == w;
         });
}

bool nonEmptyText(const Value& v) { return v.is_string() && !v.get_ref<const std::string&>().empty(); }

// What a shown document must not reveal: credentials under their usual keys
// and the user information of addresses.
void maskForDisplay(Value& v) {
  if (v.is_object()) {
    // A user name beside a password or token is part of that credential
    // (the registry credentials crawlers copy into generated specs).
    bool credential = false;
    // A pass of its own, because "username" may come before "password" in the object and its fate
    // must be known before any key is masked.
    for (auto it = v.begin(); it != v.end(); ++it) {
      // An empty password does not count, so a user name beside one stays visible.
      if ((keyIs(it.key(), "password") || keyIs(it.key(), "token")) && nonEmptyText(it.value())) credential = true;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      bool secret = keyIs(key, "password") || keyIs(key, "token") || keyIs(key, "registrytoken") ||
                    (credential && keyIs(key, "username"));
      // Secrets that are not plain text, such as an object under "token", are not replaced whole
      // but searched like any other value.
      if (secret && nonEmptyText(it.value()))
        it.value() = "****";
      else maskForDisplay(it.value());
    }
  } else if (v.is_array()) {
    for (auto& e : v) maskForDisplay(e);
  } else if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    // Query values that carry keys stay in the manifest that runs, not on screen.
    std::string masked = url::RedactQuerySecrets(redact::Text(text));
    // The comparison has to come first, since text refers into v and the assignment ends its life.
    if (masked != text) v = std::move(masked);
  }
}

}  // namespace

Status Config::Display() const {
  // A separate value built from Spec, so the masks never reach the manifest that runs.
  Value shown = record::toValue(Spec, record::Format::YAML, true);
  maskForDisplay(shown);
  std::string text = yaml::Marshal(shown, yaml::MarshalOptions{YAMLSetIdent, json::KeyOrder::Stored});
  // The stream's secret texts are replaced in the finished YAML, which catches them under keys
  // that maskForDisplay does not know. Without a stream only the masking by key and address
  // applies.
  log::Infof("%s", stream_ ? stream_->redact(std::move(text)) : text);
  return {};
}

}  // namespace korvatine::core::pipeline::config
