/*
 * Finds Cargo manifests below a root and turns each selected dependency into the text of one
 * update pipeline. Discovery walks for files, reads each crate together with its workspace
 * members, goes through the dependency tables in a fixed order, applies the ignore and only rules,
 * and renders one template per dependency. A failed walk fails the whole run, while a crate or
 * dependency that cannot be handled is logged and skipped. New has to fill the root, rules, filter
 * and runner first, because the later steps only read them; the result of probing for the cargo
 * tools is cached on the crawler.
 */
#include "pkg/plugins/autodiscovery/cargo/cargo.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"
#include "lib/glob/glob.hpp"
#include "lib/query/selector.hpp"
#include "lib/semver/semver.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/fswalk.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::cargo {

namespace log = ::korvatine::core::log;
namespace crawler = utils::crawler;
using utils::filequery::FileContent;

namespace {

// Every text reaches the template already escaped for the single-quoted
// scalar it lands in; source expressions in names and commands are written
// by the crawler and stay template actions.
const std::string kManifestTemplate =
    common::ManifestHeadTemplate(R"("{{ .SourceIDKey }}")") + R"(    kind: 'cargopackage'
{{- if .WithRegistry }}
{{- if .RegistrySCMID }}
    scmid: '{{ .RegistrySCMID }}'
{{- end }}
{{- end }}
    spec:
      package: '{{ .DependencyName }}')" + common::VersionFilterTemplate("Source") + R"(
{{- if .WithRegistry }}
      registry:
        url: '{{ .RegistryURL }}'
        rootdir: '{{ .RegistryRootDir }}'
        auth:
          token: '{{ .RegistryAuthToken }}'
          headerFormat: '{{ .RegistryHeaderFormat }}'
{{- end }}
  "{{ .ExistingSourceIDKey }}":
    name: '{{ .ExistingSourceName }}'
    kind: 'toml'
{{- if .ScmID }}
    scmid: '{{ .ScmID }}'
{{- end }}
    spec:
      file: '{{ .CargoFile }}'
      key: '{{ .ExistingSourceKey }}'
      engine: '{{ .Engine }}'
conditions:
  "{{ .ConditionIDKey }}":
    name: '{{ .ConditionName }}'
    kind: 'shell'
    sourceid: '{{ .SourceID }}'
    spec:
      command: '{{ .ConditionCommand }}'
targets:
{{- if .CargoUpgradeAvailable }}
  "{{ .TargetIDKey }}":
    name: '{{ .TargetName }}'
{{- if .ScmID }}
    scmid: '{{ .ScmID }}'
{{- end }}
    kind: 'shell'
    disablesourceinput: true
    spec:
      command: '{{ .UpgradeCommand }}'
      changedif:
        kind: 'file/checksum'
        spec:
          files:
            - '{{ .CargoFile }}'
{{- if .CargoLockFile }}
            - '{{ .CargoLockFile }}'
{{- end }}
{{- else }}
  "{{ .TargetIDKey }}":
    name: '{{ .TargetName }}'
{{- if .ScmID }}
    scmid: '{{ .ScmID }}'
{{- end }}
    kind: 'toml'
    sourceid: '{{ .SourceID }}'
    spec:
      file: '{{ .CargoFile }}'
      key: '{{ .TargetKey }}'
      engine: '{{ .Engine }}'
{{- if .CargoLockFile }}
  '{{ .LockTargetID }}':
    name: '{{ .CargoLockTargetName }}'
{{- if .ScmID }}
    scmid: '{{ .ScmID }}'
{{- end }}
    kind: 'shell'
    dependson:
      - 'target#{{ .TargetID }}'
    disablesourceinput: true
    spec:
      command: '{{ .UpdateCommand }}'
      changedif:
        kind: 'file/checksum'
        spec:
          files:
            - '{{ .CargoLockFile }}'
{{- end }}
{{- end }}
)";

// The template object is built on the first call and shared by every later rendering.
const crawler::ManifestTemplate& manifestTemplate() {
  static const crawler::ManifestTemplate t(kManifestTemplate);
  return t;
}

using common::sq;

// One delimiter is enough, even without its partner, since a lone one can already upset a
// template.
bool hasTemplateSyntax(const std::string& s) {
  return s.find("{{") != std::string::npos || s.find("}}") != std::string::npos;
}

// A key as one step of a first-generation selector.
std::string selectorKey(const std::string& key) { return strings::ReplaceAll(key, ".", "\\."); }

// The print form of the first node the selector names.
Result<std::string> selectText(const FileContent& file, const std::string& selector) {
  // A file that has no parsed tree gives an error here, so Select is not handed a null node.
  if (!file.EngineNode) return fail(utils::filequery::ErrEngineFailedParsingByteFormat);
  auto node = query::Select(file.EngineNode, selector);
  if (!node) return fail(node.error());
  return query::Print(**node);
}

// The third-generation key of a dependency entry: each part of the table key
// is a table of its own ("workspace.dependencies" is [workspace] then dependencies).
std::string entryKey(const std::string& tableKey, const std::string& name) {
  // With "workspace.dependencies" and "serde" the result is
  // get("workspace").get("dependencies").get("serde"). The name is added whole and quoted, so a
  // dot inside it does not split it into two steps.
  std::string out;
  for (const auto& part : strings::Split(tableKey, ".")) out += (out.empty() ? "" : ".") + format("get(%q)", part);
  return out + format(".get(%q)", name);
}

// Gives two spellings of a directory, for instance through a symlink or "..", the same string,
// which the loop check in readCrate relies on. If the file system cannot resolve the path, a
// purely textual cleanup is used instead.
std::string canonicalDir(const std::string& dir) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(dir, ec);
  return ec ? fs::Clean(dir) : p.string();
}

void logDependencies(const char* title, const std::vector<crateDependency>& deps) {
  log::Debugf("%s", title);
  for (const auto& d : deps) {
    log::Debugf("Name: %q\n", d.Name);
    log::Debugf("Registry: %q\n", d.Registry);
    log::Debugf("Version: %q\n", d.Version);
  }
}

// Reads the crate of `directory`; `reading` holds the crates whose members are
// being read, so that a member list naming one of them does not loop.
Result<crateMetadata> readCrate(const std::string& directory, std::vector<std::string>& reading) {
  crateMetadata crate;
  crate.CargoFile = format("%s/Cargo.toml", directory);
  const std::string lock = format("%s/Cargo.lock", directory);
  struct stat st;
  // The lock file is optional. When it is absent the field stays empty, and the empty value later
  // turns off everything in the manifest that concerns the lock.
  if (::stat(lock.c_str(), &st) == 0) crate.CargoLockFile = lock;

  FileContent file("toml", crate.CargoFile);
  if (auto read = file.Read(core::pathresolver::Resolver{}); !read) return fail(read.error());

  // Pushed before the members are read and popped after them, so the list holds the chain from the
  // outermost crate down to this one, not every crate seen so far. A return added between the two
  // would leave a stale entry behind.
  reading.push_back(canonicalDir(directory));
  // A crate without a member list fails this query and is simply read as a plain crate.
  if (auto members = file.MultipleQuery("workspace.members.[*]")) {
    for (const auto& entry : *members) {
      auto matches = glob::Glob(format("%s/%s", directory, entry));
      if (!matches) continue;
      // Sorted so that the members, and the manifests made from them, come in a stable order.
      std::sort(matches->begin(), matches->end());
      for (const auto& match : *matches) {
        // Without this check a member entry such as "." would make the crate read itself without
        // end.
        if (std::find(reading.begin(), reading.end(), canonicalDir(match)) != reading.end()) continue;
        auto member = readCrate(match, reading);
        // A glob can also match files or directories that are no crates; these are dropped without
        // failing the workspace.
        if (!member) continue;
        // Members are updated through the workspace's lock file, so it replaces whatever was found
        // next to the member, even when it is empty.
        member->CargoLockFile = crate.CargoLockFile;
        crate.WorkspaceMembers.push_back(std::move(*member));
      }
    }
  }
  reading.pop_back();
  // Decided by the members actually read: a workspace table whose entries all fail to load leaves
  // this false, and the crate then needs a package name like any other.
  crate.Workspace = !crate.WorkspaceMembers.empty();

  // A workspace root may have no package section, so a missing name is an error only for a plain
  // crate.
  auto name = file.Query("package.name");
  if (name) crate.Name = *name;
  else if (!crate.Workspace) return fail(name.error());

  // A table that is not in the file fails its query, and the matching list just stays empty.
  for (const auto& table : dependencyTables())
    if (auto deps = getDependencies(file, table.key)) crate.*(table.list) = std::move(*deps);

  log::Debugf("Crate: %q\n", crate.Name);
  logDependencies("Dependencies", crate.Dependencies);
  logDependencies("Dev-Dependencies", crate.DevDependencies);
  return crate;
}

}  // namespace

// ------------------------------------------------------------ records

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using record::field;
  using R = MatchingRule;
  static const record::Fields<R> f = common::RuleFields<R>(
      "the path of the Cargo.toml file",
      {
          common::ConstraintsField<R>("Crates", &R::Crates, "crate name"),
          field("Registries", &R::Registries)
              .doc("registry names to match; an empty name stands for the default registry")
              .omitEmpty(),
      });
  return f;
}

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  static const record::Fields<S> f = common::SpecFields<S>(
      {.items = "dependencies",
       .versionFilter = "version filter of the generated sources (default: the newest semantic version)"},
      {},
      {
          field("Registries", &S::Registries)
              .doc("settings of the registries that dependencies name in their registry key")
              .omitEmpty(),
      });
  return f;
}

// One criterion is enough for a rule to be valid; a rule with all three empty selects nothing in
// particular and is refused.
Status MatchingRules::Validate() const {
  return common::RequireFields(*this, "path, crates, or registries", [](const auto& r) {
    return r.Path.empty() && r.Crates.empty() && r.Registries.empty();
  });
}

// A criterion adds a check only if the rule sets it. The registry is compared exactly as read from
// the file, where a dependency without a registry key has an empty one; a rule that lists ""
// therefore selects the default registry.
bool MatchingRules::isMatchingRules(const std::string& rootDir, const std::string& relPath,
                                    const std::string& registry, const std::string& crate,
                                    const std::string& version) const {
  return common::AnyRuleMatches(*this, rootDir, relPath, [&](const auto& rule, common::RuleCheck& check) {
    if (!rule.Registries.empty())
      check.add(std::find(rule.Registries.begin(), rule.Registries.end(), registry) != rule.Registries.end());
    if (!rule.Crates.empty()) check.add(crawler::MatchNameVersion(rule.Crates, crate, version));
  });
}

// Drives both reading and generation: key is the table's path in the file, label is the wording
// used in titles, and list points to the crateMetadata field that holds the entries. The order of
// the rows is also the order of a crate's manifests, so moving a row reorders the output.
const std::vector<dependencyTable>& dependencyTables() {
  static const std::vector<dependencyTable> tables = {
      {"dependencies", "dependency", &crateMetadata::Dependencies},
      {"build-dependencies", "build dependency", &crateMetadata::BuildDependencies},
      {"dev-dependencies", "dev dependency", &crateMetadata::DevDependencies},
      {"workspace.dependencies", "workspace dependency", &crateMetadata::WorkspaceDependencies},
      {"workspace.build-dependencies", "workspace build dependency", &crateMetadata::WorkspaceBuildDependencies},
      {"workspace.dev-dependencies", "workspace dev dependency", &crateMetadata::WorkspaceDevDependencies},
  };
  return tables;
}

// ------------------------------------------------------------ reading

Result<std::vector<std::string>> findCargoFiles(const std::string& directory,
                                                const std::vector<std::string>& fileNames) {
  std::vector<std::string> found;
  auto st = core::pipeline::autodiscovery::fswalk::WalkDir(directory, [&](const std::string& path, const fs::DirEntry* entry,
                                                  const Error&) -> Status {
    // Returning success for a directory lets the walk go down into it.
    if (entry->IsDir()) return {};
    if (std::find(fileNames.begin(), fileNames.end(), entry->name) == fileNames.end()) return {};
    // The walk leaves the directory after this, so member crates that sort after the manifest
    // reach the output through the member list in readCrate, not as files of their own.
    found.push_back(path);
    // What sorts after the manifest in its directory (sources, build output,
    // member crates) is never walked.
    return fail(fs::SkipDir);
  });
  if (!st) return fail(st.error());
  log::Debugf("%d cargo files(s) found", found.size());
  for (const auto& f : found) log::Debugf("    * %q", fs::Base(fs::Dir(f)));
  return found;
}

Result<std::vector<crateDependency>> getDependencies(const FileContent& file, const std::string& tableKey) {
  // The selector lists the keys of the table. A missing table is reported as an error, and the
  // caller decides that this means no dependencies.
  auto names = file.MultipleQuery(format(".%s.-", tableKey));
  if (!names) return fail(names.error());
  std::vector<crateDependency> out;
  for (const auto& name : *names) {
    // Dots in the name are escaped to keep it one step: "a.b" under dependencies gives
    // .dependencies.a\.b rather than a key b inside a.
    const std::string entry = format(".%s.%s", tableKey, selectorKey(name));
    crateDependency dep;
    dep.Name = name;
    // The version key is tried first, so an entry that has both a version and a path or git key is
    // kept. The text is taken as it stands, which means a requirement such as "^1" is accepted in
    // this form although the bare form below refuses it.
    if (auto version = selectText(file, entry + ".version")) {
      dep.Version = *version;
      if (auto registry = selectText(file, entry + ".registry")) dep.Registry = *registry;
    } else if (selectText(file, entry + ".git") || selectText(file, entry + ".path")) {
      // Without a version there is nothing in the file to bump.
      continue;
    } else {
      // Only a bare version: requirements ("^1", ">=1") and tables are left out.
      auto whole = selectText(file, entry);
      // An entry such as { workspace = true } also ends here: its printed form is no version, so
      // the dependency is handled only where the workspace declares it.
      if (!whole || !semver::Version::Parse(*whole)) continue;
      dep.Version = *whole;
      // Remembers where the version is stored: for serde = "1.0.100" generateManifest must address
      // the entry itself, and for a table the version key inside it.
      dep.Inlined = true;
    }
    out.push_back(std::move(dep));
  }
  return out;
}

Result<crateMetadata> getCrateMetadata(const std::string& directory) {
  // Each top-level read starts with an empty chain, so a crate met in one read does not block
  // another.
  std::vector<std::string> reading;
  return readCrate(directory, reading);
}

// ------------------------------------------------------------ crawler

Result<std::unique_ptr<Cargo>> Cargo::New(const Value& options, const std::string& rootDir, const std::string& scmID,
                                          const std::string& actionID, std::shared_ptr<process::Runner> runner) {
  auto spec = common::DecodeSpec<Spec>(options);
  if (!spec) return fail(spec.error());

  std::unique_ptr<Cargo> c(new Cargo());
  c->scmID_ = scmID;
  // RootDir is handed the member and not the argument, so scmID_ has to be set before this call.
  c->rootDir_ = crawler::RootDir(spec->RootDir, rootDir, c->scmID_);
  if (c->rootDir_.empty()) {
    // An empty crawler: its discovery fails with the walk's error.
    log::Errorf("%s", crawler::ErrNoWorkingDirectory.message());
    // This counts as success for the caller; the action, filter, rules and runner keep their
    // default values.
    return c;
  }
  c->actionID_ = actionID;
  c->versionFilter_ = crawler::VersionFilter(spec->VersionFilter);
  // Moved from only after the root and the filter have been taken out of it.
  c->spec_ = std::move(*spec);
  c->runner_ = std::move(runner);
  return c;
}

// Both commands are run on first use and the answers are kept for the life of the crawler, so a
// tool installed later is not noticed. Putting this off means that a run which finds no dependency
// starts no process.
const Cargo::Probes& Cargo::probes() const {
  if (!probes_)
    probes_ = Probes{crawler::ProbeTool({"cargo", "--version"}, nullptr, runner_),
                     crawler::ProbeTool({"cargo", "upgrade", "--version"}, nullptr, runner_)};
  return *probes_;
}

Result<std::vector<std::string>> Cargo::DiscoverManifests() {
  log::Heading("Cargo");
  return discoverCargoDependenciesManifests();
}

Result<std::vector<std::string>> Cargo::discoverCargoDependenciesManifests() const {
  // The only error that ends discovery; whatever goes wrong after this costs a single crate or
  // dependency.
  auto files = findCargoFiles(crawler::SearchDir(rootDir_, spec_.RootDir), ValidFiles);
  if (!files) return fail(files.error());
  std::vector<std::string> manifests;
  for (const auto& path : *files) {
    log::Debugf("parsing file %q", path);
    auto crate = getCrateMetadata(fs::Dir(path));
    if (!crate) {
      log::Debugf("%s", crate.error().message());
      continue;
    }
    processCrateMetadata(manifests, *crate);
    // Members follow their workspace root, each with its own file path but the shared lock file.
    for (const auto& member : crate->WorkspaceMembers) processCrateMetadata(manifests, member);
  }
  return manifests;
}

void Cargo::processCrateMetadata(std::vector<std::string>& manifests, const crateMetadata& crate) const {
  if (crate.Name.empty() && crate.WorkspaceMembers.empty()) return;
  const auto& tables = dependencyTables();
  // Tested before the tools are looked at, so a crate without dependencies causes neither a probe
  // nor the warning below.
  if (std::all_of(tables.begin(), tables.end(), [&](const dependencyTable& t) { return (crate.*(t.list)).empty(); }))
    return;
  // With a lock file, at least one of the two commands must exist, otherwise the manifest and its
  // lock would drift apart. Without a lock file a plain edit of the TOML file is enough, and the
  // crate goes on even when neither is installed.
  if (!crate.CargoLockFile.empty() && !cargoAvailable() && !cargoUpgradeAvailable()) {
    log::Warningf(
        "skipping, Cargo lock file detected but Korvatine couldn't detect nor the `cargo` command neither the `cargo "
        "upgrade` to update it in case of a Cargo.lock update");
    return;
  }
  for (const auto& table : tables) {
    // A copy, because the crate is const and sorting reorders the list.
    auto deps = crate.*(table.list);
    // Sorting by name makes the output independent of the order in the file; equal names keep
    // their relative order.
    std::stable_sort(deps.begin(), deps.end(),
                     [](const crateDependency& a, const crateDependency& b) { return a.Name < b.Name; });
    processDependencies(manifests, crate, deps, table.key, table.label);
  }
}

void Cargo::processDependencies(std::vector<std::string>& manifests, const crateMetadata& crate,
                                const std::vector<crateDependency>& deps, const std::string& tableKey,
                                const std::string& label) const {
  for (const auto& dep : deps) {
    // The rules see the path relative to the root, not the path the walk returned.
    auto rel = crawler::RelativePath(rootDir_, crate.CargoFile);
    if (!rel) {
      log::Debugf("%s", rel.error().message());
      continue;
    }
    // Ignore is tested before only, so a dependency that matches both is dropped. The empty()
    // tests on both lists make an unset list let everything through.
    if (!spec_.Ignore.empty() && spec_.Ignore.isMatchingRules(rootDir_, *rel, dep.Registry, dep.Name, dep.Version)) {
      log::Debugf("Ignoring %s.%s from %q, as matching ignore rule(s)\n", dep.Registry, dep.Name, crate.CargoFile);
      continue;
    }
    if (!spec_.Only.empty() && !spec_.Only.isMatchingRules(rootDir_, *rel, dep.Registry, dep.Name, dep.Version)) {
      log::Debugf("Ignoring package %s.%s from %q, as not matching only rule(s)\n", dep.Registry, dep.Name,
                  crate.CargoFile);
      continue;
    }
    // A refused name or version, or a failed rendering, loses just this dependency.
    auto manifest = generateManifest(crate, dep, tableKey, label);
    if (!manifest) {
      log::Debugf("%s", manifest.error().message());
      continue;
    }
    manifests.push_back(std::move(*manifest));
  }
}

std::string Cargo::sourceVersionPattern(const crateDependency& dep) const {
  // Another filter kind, or the pattern "*", is used as configured; the crate's own version
  // matters only for a narrower semver pattern.
  if (versionFilter_.Kind != "semver" || versionFilter_.Pattern == "*") return versionFilter_.Pattern;
  // A requirement that is no plain version (1.0, ^0.4) is the pattern itself.
  if (!semver::Version::ParseStrict(dep.Version)) return dep.Version;
  auto pattern = versionFilter_.GreaterThanPattern(dep.Version);
  if (pattern) return *pattern;
  log::Debugf("building version filter pattern: %s", pattern.error().message());
  // If no bound can be built, the dependency is kept with an open pattern rather than dropped.
  return "*";
}

Result<std::string> Cargo::generateManifest(const crateMetadata& crate, const crateDependency& dep,
                                            const std::string& tableKey, const std::string& label) const {
  const std::string& name = dep.Name;
  // The name is a source id inside the expressions the pipeline evaluates.
  if (hasTemplateSyntax(name)) return fail(format("skipping crate %q: its name holds template syntax", name));
  // The pinned version reaches a shell command at run time.
  if (dep.Version.find('\'') != std::string::npos)
    return fail(format("skipping crate %q: its version %q holds a single quote", name, dep.Version));
  // Made relative to the root first, then passed through TargetPath together with the configured
  // rootdir to get the path that the targets write to.
  auto cargoFile = crawler::RelativePath(rootDir_, crate.CargoFile);
  if (!cargoFile) return fail(cargoFile.error());
  *cargoFile = crawler::TargetPath(spec_.RootDir, rootDir_, *cargoFile);
  // Stays empty for a crate without a lock, which removes the lock target and the lock entry of
  // the checksum list from the template.
  std::string lockFile;
  if (!crate.CargoLockFile.empty()) {
    auto rel = crawler::RelativePath(rootDir_, crate.CargoLockFile);
    if (!rel) return fail(rel.error());
    lockFile = crawler::TargetPath(spec_.RootDir, rootDir_, *rel);
  }

  // A second source reads the version now in the file, so the condition can compare it with the
  // newest one. For serde its id is serde-current-version.
  const std::string existingID = name + "-current-version";
  // These two expressions are not evaluated here: they are copied into the manifest and resolved
  // when the pipeline runs. The one with shellquote is for commands, the plain one for titles.
  const std::string sourceExpr = format("{{ source %q }}", name);
  const std::string quotedRef = format("{{ source %q | shellquote }}", name);
  // For serde under dependencies the key is get("dependencies").get("serde"), and .version is
  // added when the entry is a table.
  const std::string key = entryKey(tableKey, name) + (dep.Inlined ? "" : ".version");
  // Crawled text outside the expressions is written so that the manifest's own rendering gives it back.
  auto literal = [](const std::string& s) { return crawler::TemplateLiteral(s); };

  Value p = Value::object();
  p["ActionID"] = sq(actionID_);
  // The title for a workspace leaves out the crate name, which may be empty there.
  p["ManifestName"] = sq(crate.Workspace ? format("deps(cargo): bump %s %q", label, name)
                                         : format("deps(cargo): bump %s %q for %q crate", label, name, crate.Name));
  p["DependencyName"] = sq(name);
  p["SourceID"] = sq(name);
  // Keys are never rendered and may not span lines: double-quoted.
  p["SourceIDKey"] = crawler::InDoubleQuotes(name);
  p["SourceName"] = sq(format("Get latest %q crate version", name));
  p["SourceVersionFilterKind"] = sq(versionFilter_.Kind);
  p["SourceVersionFilterPattern"] = sq(sourceVersionPattern(dep));
  p["SourceVersionFilterRegex"] = sq(versionFilter_.Regex);
  p["ExistingSourceID"] = sq(existingID);
  p["ExistingSourceIDKey"] = crawler::InDoubleQuotes(existingID);
  p["ExistingSourceName"] = sq(format("Get current %q crate version", name));
  p["ExistingSourceKey"] = sq(key);
  p["Engine"] = std::string(utils::filequery::kEngineName);
  p["ConditionID"] = sq(name);
  p["ConditionIDKey"] = crawler::InDoubleQuotes(name);
  // Only the crawled name goes through literal. Escaping the finished sentence would also turn the
  // two source expressions into plain text, and the versions would never be filled in.
  p["ConditionName"] = crawler::InSingleQuotes("Test if version of \"" + literal(name) + "\" " +
                                               format("{{ source %q }}", existingID) + " differs from " + sourceExpr);
  // The shell kind appends the newest version as one quoted word.
  p["ConditionCommand"] = crawler::InSingleQuotes("test " + format("{{ source %q | shellquote }}", existingID) + " != ");
  // Chooses the target layout. With cargo upgrade, one shell target changes both files; without
  // it, a toml target edits the manifest and, if there is a lock, a shell target that depends on
  // it updates the lock afterwards.
  p["CargoUpgradeAvailable"] = cargoUpgradeAvailable();
  p["CargoFile"] = sq(*cargoFile);
  p["CargoLockFile"] = sq(lockFile);
  p["TargetID"] = sq(name);
  p["TargetIDKey"] = crawler::InDoubleQuotes(name);
  // A dependency may itself be called "lockfile".
  p["LockTargetID"] = name == "lockfile" ? "lockfile-update" : "lockfile";
  // The fixed part and the expression are joined after escaping, so the title ends with the
  // version found at run time.
  p["TargetName"] = crawler::InSingleQuotes(
      literal(crate.Workspace ? format("deps(cargo): bump %s %q to ", label, name)
                              : format("deps(cargo): bump crate %s %q to ", label, name)) +
      sourceExpr);
  p["CargoLockTargetName"] = crawler::InSingleQuotes(
      literal(crate.Workspace ? format("deps(cargo): update %s following bump %s %q to ", lockFile, label, name)
                              : format("deps(cargo): update %s following bump crate %s %q to ", lockFile, label, name)) +
      sourceExpr);
  p["TargetKey"] = sq(key);
  p["ScmID"] = sq(scmID_);

  // Both scripts pass --dry-run in a dry run; the crawled words are quoted, the
  // version is quoted by the pipeline once known. A failed upgrade fails the target.
  // `cargo update` names the crate alone: a name@version names the version the
  // lock holds, which is not yet the new one.
  const std::string args = "ARGS=\"\"\nif [ \"$DRY_RUN\" = \"true\" ]; then ARGS=\"--dry-run\"; fi\n";
  // The layers are applied from the inside out: shell quoting, then template escaping, then the
  // YAML quotes added further down. Reading the manifest removes them in the opposite order, so
  // the shell receives the original path as one word.
  const std::string manifestPath = " --manifest-path " + literal(crawler::ShellWord(*cargoFile));
  const std::string crate_ = literal(crawler::ShellWord(name));
  // $ARGS is left unquoted so that it vanishes when empty; in quotes it would hand cargo an empty
  // argument. For serde the command ends in: serde --precise, followed by the quoted version.
  const std::string update = "cargo update $ARGS" + manifestPath + " " + crate_ + " --precise " + quotedRef;
  const std::string upgrade = "cargo upgrade $ARGS" + manifestPath + " --package " + crate_ + "@" + quotedRef;
  // With a lock file the update is chained with &&, so it runs only after the upgrade has
  // succeeded; without one the upgrade runs alone.
  p["UpgradeCommand"] = crawler::InSingleQuotes(args + upgrade + (lockFile.empty() ? "" : " &&\n" + update));
  p["UpdateCommand"] = crawler::InSingleQuotes(args + update);

  const bool withRegistry = !dep.Registry.empty();
  p["WithRegistry"] = withRegistry;
  // Stays default-constructed when the options have no settings for the named registry; the
  // registry block is still written, with those default values.
  utils::cargo::Registry registry;
  if (withRegistry)
    if (auto it = spec_.Registries.find(dep.Registry); it != spec_.Registries.end()) registry = it->second;
  p["RegistryURL"] = sq(registry.URL);
  p["RegistryRootDir"] = sq(registry.RootDir);
  p["RegistrySCMID"] = sq(registry.SCMID);
  p["RegistryAuthToken"] = sq(registry.Auth.Token);
  p["RegistryHeaderFormat"] = sq(registry.Auth.HeaderFormat);

  // A rendering failure is logged as an error here, since processDependencies reports what it gets
  // back only at debug level.
  auto text = manifestTemplate().Render(p);
  if (!text) {
    log::Errorf("%s", text.error().message());
    return fail(text.error());
  }
  return *text;
}

}  // namespace korvatine::plugins::autodiscovery::cargo
