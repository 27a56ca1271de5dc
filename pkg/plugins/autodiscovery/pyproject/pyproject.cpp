/*
 * Finds pyproject.toml files and renders update manifests for their dependencies, aiming at newer
 * releases in routine mode or, when a vulnerability spec is set, at the lowest version without
 * known vulnerabilities. New validates the options and settles the filters; discovery then makes
 * two passes, because projects sharing one uv.lock must all contribute constraints before any is
 * rendered. Each requirement goes through processDependencies to the builder of the active mode,
 * which fills the templates at the top. State kept per lock directory stops one lock from getting
 * the same update twice.
 */
#include "pkg/plugins/autodiscovery/pyproject/pyproject.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"
#include "lib/glob/glob.hpp"
#include "lib/pep440/pep440.hpp"
#include "lib/semver/semver.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/fswalk.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"
#include "pkg/plugins/utils/pep503/pep503.hpp"

namespace korvatine::plugins::autodiscovery::pyproject {

namespace log = ::korvatine::core::log;
namespace crawler = utils::crawler;
using utils::pep503::NormalizeName;

namespace {

// Every text reaches the templates already escaped for the single-quoted
// scalar it lands in (double-quoted where the template says so).
const std::string manifestHead = common::ManifestHeadTemplate("'{{ .SourceID }}'");

// An empty IndexURL drops the url line altogether. The age and version filter blocks are appended
// to this same source.
const std::string routineSource = R"(    kind: 'pypi'
    spec:
      name: '{{ .DependencyName }}'
{{- if .IndexURL }}
      url: '{{ .IndexURL }}'
{{- end }})" + std::string(common::kSourceAgeTemplate) + common::VersionFilterTemplate("Source");

// The check needs CurrentVersion, which only securityTemplateParams fills; routine parameters
// leave it empty.
const std::string securitySource =
    common::VulnerableTemplate(R"('Test if "{{ .DependencyName }}" package version {{ .CurrentVersion }} )"
                               R"(has known vulnerabilities')") +
    R"(
{{- define "osv" }}
      ecosystem: 'PyPI'
      name: '{{ .DependencyName }}'
      version: '{{ .CurrentVersion }}'
{{- template "vulnerabilityoptions" . }}
{{- end }})";

// The lock update both kinds of manifest share.
constexpr const char* targetTail = R"(
{{- if .UvEnabled }}
targets:
  '{{ .TargetID }}':
    name: '{{ .TargetName }}'
    kind: 'shell'
{{- if .ScmID }}
    scmid: '{{ .ScmID }}'
{{- end }}
    disablesourceinput: true
    spec:
      command: '{{ .Command }}'
      changedif:
        kind: 'file/checksum'
        spec:
          files:
            - "{{ .LockFile }}"
      environments:
        - name: 'PATH'
      workdir: '{{ .Workdir }}'
{{- end }}
)";

// Globals of one file are initialized in the order they are defined, so this has to stay below
// manifestHead and the source texts, or it would join strings not yet constructed. Without
// UvEnabled the tail adds no targets block, and the manifest can then only report.
const std::string routineManifestTmpl = std::string(manifestHead) + routineSource + targetTail;
const std::string securityManifestTmpl =
    std::string(crawler::kVulnerabilityOptionsTemplate) + manifestHead + securitySource + targetTail;

const std::vector<std::string> skipDirs = {".venv", "__pycache__", ".git", "node_modules", ".tox", ".nox", ".eggs"};
// These semver patterns are relative to a starting version; routineVersionFilter gives up on a
// dependency when it has none to offer them.
const std::vector<std::string> relativeSemverPatterns = {"prerelease", "patch",    "minor",
                                                         "minoronly",  "major",    "majoronly"};

// Crawled and configured texts go into the quoted scalars of the templates.
using common::dq;
using common::sq;

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Works on a copy, so the parsed project keeps its own order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A specifier set read without admitting pre-releases: a pre-release passes
// only when one of the set's own versions is a pre-release.
bool acceptsWithoutPrereleases(const pep440::Specifiers& specs, const pep440::Version& v) {
  if (!specs.Check(v)) return false;
  // With ">=1.0" the version 2.0rc1 falls through to the final false, while ">=2.0b1" names a
  // pre-release itself and lets it pass.
  if (!v.IsPrerelease()) return true;
  for (const auto& alt : specs.Alternatives())
    for (const auto& s : alt) {
      std::string text = s.VersionText();
      // A wildcard such as "1.4.*" is no version, so the suffix goes before parsing.
      if (text.ends_with(".*")) text.resize(text.size() - 2);
      if (auto named = pep440::Version::Parse(text); named && named->IsPrerelease()) return true;
    }
  return false;
}

bool matchPackages(const std::map<std::string, std::string>& packages, const std::string& name,
                   const std::string& version) {
  // The keys are already in normal form through MatchingRules::normalized, so only the name from
  // the project is converted here. Rules that skipped that step would miss their packages.
  auto it = packages.find(NormalizeName(name));
  if (it == packages.end()) return false;
  const std::string& constraint = it->second;
  if (constraint.empty()) return true;
  auto v = pep440::Version::Parse(version);
  // A version that doesn't parse, including the empty one of a requirement that names none,
  // matches only a constraint spelled exactly alike.
  if (!v) {
    log::Debugf("%q - %s", version, v.error().message());
    return version == constraint;
  }
  auto specs = pep440::Specifiers::Parse(constraint);
  if (!specs) {
    log::Debugf("%q %s", specs.error().message(), constraint);
    return version == constraint;
  }
  return acceptsWithoutPrereleases(*specs, *v);
}

bool matchGroups(const std::vector<std::string>& patterns, const std::vector<std::string>& memberGroups) {
  // A requirement outside any group arrives with an empty member list, so no pattern can match it.
  // A glob error counts as no match.
  for (const auto& p : patterns)
    for (const auto& g : memberGroups)
      if (auto m = glob::Match(p, g); m && *m) return true;
  return false;
}

Status validateVulnerability(const Spec& spec) {
  if (!spec.Vulnerability) {
    // Without a vulnerability spec this is the only check; the limits on age, version filter and
    // index below apply to security mode alone.
    if (!spec.PyPIMirrors.empty())
      return fail("pypimirrors requires vulnerability, it only selects the packages checked against the OSV database");
    return {};
  }
  for (size_t i = 0; i < spec.PyPIMirrors.size(); ++i) {
    // Spaces around an entry are tolerated, but a bare host such as "mirror.example" is refused
    // for lack of a scheme. The message counts entries from 1 and quotes the text as configured.
    auto u = url::Parse(strings::TrimSpace(spec.PyPIMirrors[i]));
    if (!u || (u->scheme != "http" && u->scheme != "https") || u->Hostname().empty())
      return fail(format("pypimirrors entry %d %q is not an http or https URL", i + 1, spec.PyPIMirrors[i]));
  }
  if (auto st = utils::vulnerability::Validate(*spec.Vulnerability); !st)
    return fail(errorf("invalid vulnerability spec: %w", st.error()));
  // An age whose fields are all empty or false passes, since it asks for nothing.
  if (spec.Age && (!spec.Age->Minimum.empty() || !spec.Age->Maximum.empty() || spec.Age->AllowDowngrade))
    return fail("age can't be combined with vulnerability, use a separate manifest for routine updates");
  if (!spec.VersionFilter.IsZero())
    return fail(
        "versionfilter can't be combined with vulnerability, the version is the lowest one without known "
        "vulnerabilities");
  if (!spec.IndexURL.empty())
    return fail(format("indexurl can't be combined with vulnerability, the OSV database only covers packages "
                       "published on %s",
                       PublicIndexHost));
  return {};
}

std::optional<std::string> renderManifest(const crawler::ManifestTemplate& tmpl, const Value& params) {
  auto out = tmpl.Render(params);
  // A manifest that fails to render is logged and dropped, and the crawl goes on with the next
  // dependency.
  if (!out) {
    log::Debugf("%s", out.error().message());
    return std::nullopt;
  }
  return *out;
}

// `uv lock` has no dry run of its own: the command does nothing while the
// pipeline only reports, so a diff never rewrites uv.lock.
std::string lockCommand(const std::string& name, const std::string& sourceID) {
  // The name is quoted now, but the version is unknown until the pipeline runs. The text therefore
  // keeps a reference such as {{ source "requests" | shellquote }}, which quotes the version once
  // it is filled in.
  return crawler::OutsideDryRun("uv lock --upgrade-package " + crawler::ShellWord(name) + "==" +
                                format("{{ source %q | shellquote }}", sourceID));
}

// The fields of the target and of the lock file update, alike in both modes.
void addTargetParams(Value& p, const discoveredFile& file, const std::string& name, const std::string& scmID) {
  p["TargetID"] = sq(name);
  // Texts holding a source reference go through InSingleQuotes, plain ones through sq. The source,
  // the target and this reference all use the dependency name as written for their ID, so changing
  // one of them means changing all.
  p["TargetName"] = crawler::InSingleQuotes(format("deps(pypi): bump %q to {{ source %q }}", name, name));
  p["ScmID"] = sq(scmID);
  p["UvEnabled"] = file.lockSupport.uv;
  // Escaped with dq because the template puts this field between double quotes, unlike its
  // neighbours.
  p["LockFile"] = dq("uv.lock");
  // The lock file name above is relative to this directory.
  p["Workdir"] = sq(file.workdir);
  p["Command"] = crawler::InSingleQuotes(lockCommand(name, name));
}

}  // namespace

// ---------------------------------------------------------------- records

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using record::field;
  using R = MatchingRule;
  static const record::Fields<R> f = common::RuleFields<R>(
      "the path of the pyproject.toml file",
      {
          field("Packages", &R::Packages)
              .doc("package name to PEP 440 specifiers; an empty value matches every version")
              .omitEmpty(),
          field("DependencyGroups", &R::DependencyGroups)
              .doc("globs matched against the dependency groups a requirement belongs to")
              .omitEmpty(),
      });
  return f;
}

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  // The "7 days" in the age text describes the default that New sets, so the two have to change
  // together.
  static const record::Fields<S> f = common::SpecFields<S>(
      {.items = "dependencies",
       .versionFilter = "version filter of the generated sources; unset: the requirement's own constraint"},
      {
          field("IndexURL", &S::IndexURL).doc("package index written into every generated pypi source").omitEmpty(),
          common::AgeField<S>("release-age window of the generated sources; default: at least 7 days old"),
          common::VulnerabilityField<S>(
              "when set, move installed versions to the lowest one without known vulnerabilities"),
          field("PyPIMirrors", &S::PyPIMirrors)
              .doc("registries that mirror the public index, trusted in security mode")
              .omitEmpty(),
      });
  return f;
}

Status MatchingRules::Validate() const {
  for (size_t i = 0; i < size(); ++i) {
    const auto& r = (*this)[i];
    if (r.Path.empty() && r.Packages.empty() && r.DependencyGroups.empty())
      return fail(format("rule %d has no valid fields (path, packages or dependencygroups must be specified)", i + 1));
    std::map<std::string, std::string> seen;  // normal form → key as written
    for (const auto& [key, value] : r.Packages) {
      // Two spellings of one package, such as "my_pkg" and "My.Pkg", are accepted with equal
      // values. With different ones the rule would be ambiguous, as normalized() can keep only one
      // entry per normal form.
      auto [it, fresh] = seen.emplace(NormalizeName(key), key);
      if (!fresh && r.Packages.at(it->second) != value)
        return fail(format("rule %d lists the package %q twice with different versions, as %q and %q", i + 1,
                           it->first, it->second, key));
    }
    // Matching against an empty text only probes the syntax: an error refuses the rule, while the
    // match result is ignored.
    for (const auto& g : r.DependencyGroups)
      if (auto m = glob::Match(NormalizeName(g), ""); !m)
        return fail(errorf("rule %d has an invalid dependencygroups pattern %q: %w", i + 1, g, m.error()));
  }
  return {};
}

MatchingRules MatchingRules::normalized() const {
  MatchingRules out;
  for (const auto& r : *this) {
    MatchingRule n;
    n.Path = r.Path;
    // emplace leaves an existing entry alone, which loses nothing as long as Validate has refused
    // spellings with differing values.
    for (const auto& [key, value] : r.Packages) n.Packages.emplace(NormalizeName(key), value);
    // Patterns are normalized like names, so "Dev_*" becomes "dev-*" and can match the normalized
    // names that dependencyGroupMemberships lists.
    for (const auto& g : r.DependencyGroups) n.DependencyGroups.push_back(NormalizeName(g));
    out.push_back(std::move(n));
  }
  return out;
}

bool MatchingRules::isMatchingRules(const std::string& rootDir, const std::string& relativeFile,
                                    const std::string& name, const std::string& version,
                                    const std::vector<std::string>& memberGroups) const {
  // A criterion is added only when the rule sets it, so an absent field contributes no verdict of
  // its own.
  return common::AnyRuleMatches(*this, rootDir, relativeFile, [&](const auto& rule, common::RuleCheck& check) {
    if (!rule.Packages.empty()) check.add(matchPackages(rule.Packages, name, version));
    if (!rule.DependencyGroups.empty()) check.add(matchGroups(rule.DependencyGroups, memberGroups));
  });
}

std::string discoveredFile::installedVersion(const pythonDependency& dep) const {
  // The lock decides for a package it knows, and the pin in the requirement counts only otherwise.
  // A package locked solely at versions outside the constraint gives an empty text and not the
  // pin.
  if (installed && installed->contains(NormalizeName(dep.Name)))
    return installed->highestSatisfying(dep.Name, dep.Constraint);
  return exactPinnedVersion(dep.Constraint);
}

// ---------------------------------------------------------------- construction

Result<std::unique_ptr<Pyproject>> Pyproject::New(const Value& options, const std::string& rootDir,
                                                  const std::string& scmID, const std::string& actionID,
                                                  std::shared_ptr<process::Runner> runner) {
  auto spec = common::DecodeSpec<Spec>(options);
  if (!spec) return fail(spec.error());
  // Normalizing once here lets matchPackages and matchGroups compare names directly for every
  // dependency.
  spec->Ignore = spec->Ignore.normalized();
  spec->Only = spec->Only.normalized();
  if (auto st = validateVulnerability(*spec); !st) return fail(st.error());

  std::unique_ptr<Pyproject> p(new Pyproject());
  // An age that sets no limit keeps the default, unless it sets nothing at all.
  const auto& age = spec->Age;
  // No age, or one that sets only allowdowngrade, keeps the default of "7d", except in security
  // mode or with an index of its own, where no minimum applies. An age with every field empty goes
  // to the other branch and switches the window off.
  if (!age || (age->Minimum.empty() && age->Maximum.empty() && age->AllowDowngrade)) {
    if (!spec->Vulnerability && spec->IndexURL.empty()) p->ageFilter_.Minimum = "7d";
  } else {
    p->ageFilter_.Minimum = age->Minimum;
    p->ageFilter_.Maximum = age->Maximum;
  }
  // Needed after both branches, because the first one also covers an age holding nothing but
  // allowdowngrade.
  if (age) p->ageFilter_.AllowDowngrade = age->AllowDowngrade;
  if (auto st = p->ageFilter_.Validate(); !st) return fail(errorf("wrong age spec: %w", st.error()));

  p->scmID_ = scmID;
  // Takes the member scmID_, so the assignment above has to come first.
  p->rootDir_ = crawler::RootDir(spec->RootDir, rootDir, p->scmID_);
  if (p->rootDir_.empty()) {
    log::Errorf("%s", crawler::ErrNoWorkingDirectory.message());
    return fail(crawler::ErrNoWorkingDirectory);
  }
  p->actionID_ = actionID;
  // Remembered apart from the filter, because a configured pep440 filter with "*" looks just like
  // the fallback below. routineVersionFilter replaces only the fallback with the requirement's own
  // constraint.
  p->versionFilterSet_ = !spec->VersionFilter.IsZero();
  if (p->versionFilterSet_) {
    p->versionFilter_ = spec->VersionFilter;
  } else {
    log::Debugf("no versioning filter specified, falling back to pep440 versioning");
    p->versionFilter_.Kind = "pep440";
    p->versionFilter_.Pattern = "*";
  }
  // uv is looked for once per crawler; every project then reuses the answer.
  p->uvAvailable_ = crawler::ProbeTool({"uv", "--version"}, nullptr, runner);
  p->trustedRegistries_ = trustedRegistries(spec->PyPIMirrors);
  // The move comes last, as age refers into this spec and the lines above still read it.
  p->spec_ = std::move(*spec);
  return p;
}

Result<std::vector<std::string>> Pyproject::DiscoverManifests() {
  log::Heading("Pyproject");
  return discoverDependencyManifests();
}

// ---------------------------------------------------------------- discovery

Result<std::vector<std::string>> findPyprojectFiles(const std::string& directory) {
  std::vector<std::string> found;
  auto visit = [&](const std::string& path, const fs::DirEntry* entry, const Error&) -> Status {
    // Returning success for a missing entry, whatever error came with it, lets the walk carry on
    // past a path it can't read.
    if (entry == nullptr) return {};
    if (entry->IsDir()) {
      // Only the last path element is compared, so these directories are pruned at any depth,
      // together with everything below them.
      if (contains(skipDirs, fs::Base(path))) return fail(fs::SkipDir);
      return {};
    }
    if (entry->name == "pyproject.toml") found.push_back(path);
    return {};
  };
  if (auto st = core::pipeline::autodiscovery::fswalk::WalkDir(directory, visit); !st) return fail(st.error());
  log::Debugf("%d pyproject.toml file(s) found", found.size());
  for (const auto& f : found) log::Debugf("    * %q", f);
  return found;
}

namespace {
// Carries a parsed project from the first pass to the second, so its file is read only once.
// lockDir is the project's own directory when the search found no lock.
struct foundProject {
  std::string file;
  std::string lockDir;
  pyprojectTOML data;
};
}  // namespace

Result<std::vector<std::string>> Pyproject::discoverDependencyManifests() const {
  auto files = findPyprojectFiles(crawler::SearchDir(rootDir_, spec_.RootDir));
  if (!files) return fail(files.error());
  const bool security = spec_.Vulnerability.has_value();

  // Pass 1: every project of a lock records its constraints before any is rendered.
  std::map<std::string, lockState> locks;
  std::vector<foundProject> projects;
  for (const auto& file : *files) {
    log::Debugf("parsing file %q", file);
    auto data = loadPyprojectData(file);
    if (!data) {
      log::Debugf("%s", data.error().message());
      // A file that fails to load is absent from both passes, so it adds no constraints to a lock
      // it may share.
      continue;
    }
    const std::string dir = fs::Dir(file);
    std::string lockDir = searchUvLock(dir, rootDir_);
    // The fallback gives a project without a lock a key of its own for the maps below.
    if (lockDir.empty()) lockDir = dir;
    locks[lockDir].addConstraints(*data);
    projects.push_back({file, lockDir, std::move(*data)});
  }

  // Pass 2: the manifests.
  std::map<std::string, std::set<std::string>> handled;
  std::vector<std::string> manifests;
  for (const auto& p : projects) {
    auto [support, uvMissing] = detectLockFileSupport(p.lockDir, uvAvailable_);
    if (uvMissing) {
      // Without uv the lock can't be updated. Routine mode gives the project up, while security
      // mode goes on, since a manifest without targets can still report a vulnerable package.
      if (!security) {
        log::Warningf("skipping %q, uv.lock detected in %q but Korvatine couldn't detect the uv command to update it "
                      "in case of a pyproject.toml update",
                      p.file, p.lockDir);
        continue;
      }
      log::Warningf("uv.lock detected in %q but Korvatine couldn't detect the uv command, so security manifests only "
                    "report vulnerable packages",
                    p.lockDir);
    }
    auto rel = crawler::RelativePath(rootDir_, p.file);
    if (!rel) {
      log::Debugf("%s", rel.error().message());
      continue;
    }
    auto workdir = crawler::RelativePath(rootDir_, p.lockDir);
    if (!workdir) {
      log::Debugf("%s", workdir.error().message());
      continue;
    }
    discoveredFile f;
    f.relativeFile = *rel;
    f.projectName = p.data.Project.Name;
    // For a workspace member this is the directory of the workspace's lock and not the member's
    // own, as the uv command has to run there.
    f.workdir = crawler::TargetPath(spec_.RootDir, rootDir_, *workdir);
    f.lockSupport = support;
    // The pointer stays valid while the loop goes on, because a std::map doesn't move its elements
    // when others are inserted. The pointer to handled passed below relies on the same rule.
    f.lock = &locks[p.lockDir];
    if (security) {
      // Built even without a lock, in which case only exact pins give a current version.
      f.scan = newVulnerabilityScan(p.lockDir, support.uvLock, trustedRegistries_, &handled[p.lockDir]);
      if (f.scan->lockErr) {
        log::Warningf("skipping %q: uv.lock can't be read (%s), so the installed versions and their sources are "
                      "unknown",
                      f.relativeFile, f.scan->lockErr->message());
        continue;
      }
    } else if (support.uvLock) {
      auto lock = loadUvLockVersions(p.lockDir, trustedRegistries_);
      if (!lock) {
        // When no update may lower a version, the installed ones must be known, so the project is
        // skipped. Otherwise it goes on with installed left unset.
        if (ageFilter_.NeverDowngrade()) {
          log::Warningf("skipping %q: uv.lock can't be read (%s), so an update could lower the installed versions",
                        f.relativeFile, lock.error().message());
          continue;
        }
        log::Debugf("reading the uv.lock of %q: %s", f.relativeFile, lock.error().message());
      } else {
        // Routine mode takes this map and not the one limited to known registries, since a version
        // must not be lowered wherever it came from.
        f.installed = std::move(lock->installed);
      }
    }

    // The first manifest for a package of a shared lock shuts out later ones, so the order of
    // project list, extras and groups decides which requirement gets it. Sorting makes that choice
    // independent of the order within the file.
    processDependencies(f, dependencyList{sorted(p.data.Project.Dependencies), "", "", {}}, manifests);
    for (const auto& [extra, reqs] : p.data.Project.OptionalDependencies)
      processDependencies(f, dependencyList{sorted(reqs), extra, "", {}}, manifests);
    const auto memberships = dependencyGroupMemberships(p.data.DependencyGroups);
    for (const auto& [group, value] : p.data.DependencyGroups) {
      // Checked before at() below, which throws for a group without an entry and so relies on
      // memberships covering each group of the same map.
      if (!validDependencyGroupName(group)) {
        log::Warningf("skipping dependency group %q from %q, PEP 735 only allows letters, digits, \".\", \"_\" and "
                      "\"-\" in group names",
                      group, f.relativeFile);
        continue;
      }
      // Included groups aren't expanded here. Their requirements come up under their own group,
      // with the including groups among the memberships, so a rule for "all" also reaches what
      // "all" includes.
      processDependencies(f, dependencyList{sorted(dependencyGroupRequirements(value)), "", group, memberships.at(group)},
                          manifests);
    }
    if (security) {
      // Asked only after every list of the file, because a package left unresolved in one list may
      // still be resolved in another.
      if (auto m = f.scan->untrustedMessage(f.relativeFile); !m.empty()) log::Warningf("%s", m);
      if (auto m = f.scan->unresolvedMessage(f.relativeFile); !m.empty()) log::Warningf("%s", m);
    }
  }
  log::Infof("%v manifests identified", manifests.size());
  return manifests;
}

void Pyproject::processDependencies(discoveredFile& file, const dependencyList& list,
                                    std::vector<std::string>& out) const {
  for (const auto& text : list.requirements) {
    auto dep = parsePEP508(text);
    if (!dep) {
      log::Warningf("skipping dependency %q from %q: %s", text, file.relativeFile, dep.error().message());
      continue;
    }
    auto m = spec_.Vulnerability ? securityManifest(file, list, *dep) : routineManifest(file, list, *dep);
    // No manifest isn't an error: the requirement may be filtered out, already covered or
    // impossible to bound.
    if (m) out.push_back(std::move(*m));
  }
}

bool Pyproject::isSelected(const discoveredFile& file, const dependencyList& list, const pythonDependency& dep,
                           const std::string& version) const {
  // Ignore is tested first and wins when a requirement matches both sets. An empty Only set admits
  // everything.
  if (!spec_.Ignore.empty() &&
      spec_.Ignore.isMatchingRules(rootDir_, file.relativeFile, dep.Name, version, list.memberGroups)) {
    log::Debugf("ignoring %q from %q as matching ignore rule(s)", dep.Name, file.relativeFile);
    return false;
  }
  if (!spec_.Only.empty() &&
      !spec_.Only.isMatchingRules(rootDir_, file.relativeFile, dep.Name, version, list.memberGroups)) {
    log::Debugf("ignoring %q from %q as not matching only rule(s)", dep.Name, file.relativeFile);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- routine mode

std::optional<std::string> Pyproject::routineManifest(discoveredFile& file, const dependencyList& list,
                                                      const pythonDependency& dep) const {
  // Comes before the bumped check, so that an ignored occurrence doesn't use up the name for
  // another project that selects it. The version compared is the first number in the constraint,
  // so "<3" is matched as 3.
  if (!isSelected(file, list, dep, dep.Version)) return std::nullopt;
  // A copy, because only the constraint is replaced; the name stays as this project writes it.
  pythonDependency bounded = dep;
  if (file.lockSupport.uv) {
    const std::string n = NormalizeName(dep.Name);
    if (file.lock->bumped.contains(n)) {
      log::Debugf("skipping %q from %q, already updated in the uv.lock of %q", dep.Name, file.relativeFile,
                  file.workdir);
      return std::nullopt;
    }
    // Recorded before the test for several versions, so such a package is warned about once per
    // lock and not once per requirement.
    file.lock->bumped.insert(n);
    std::vector<std::string> versions;
    if (file.installed)
      if (auto it = file.installed->find(n); it != file.installed->end()) versions = it->second;
    if (versions.size() > 1) {
      log::Warningf("skipping %q from %q: uv.lock resolves it at several versions (%s), which a single upgrade can't "
                    "target",
                    dep.Name, file.relativeFile, strings::Join(versions, ", "));
      return std::nullopt;
    }
    // One upgrade moves the package for every project of the lock, so all their constraints count:
    // "<3" in one and ">=2.0" in another give "<3,>=2.0". Passing the locked version lets the
    // combination leave out constraints that version already violates.
    bounded.Constraint = file.lock->combinedConstraint(n, versions.empty() ? "" : versions.front());
  }
  auto params = buildTemplateParams(file, bounded, list.label());
  if (!params) return std::nullopt;
  static const crawler::ManifestTemplate tmpl(routineManifestTmpl);
  return renderManifest(tmpl, *params);
}

std::optional<core::versionfilter::Filter> Pyproject::routineVersionFilter(const discoveredFile& file,
                                                                      const pythonDependency& dep) const {
  const std::string& c = dep.Constraint;
  // Left empty when the age filter permits downgrades, so that only the declared bound can serve
  // as a start.
  const std::string installed = ageFilter_.NeverDowngrade() ? file.installedVersion(dep) : "";
  core::versionfilter::Filter f = versionFilter_;
  // A pep440 filter gets no declared bound. For another kind, ">=1.5,<2" supplies 1.5 as the
  // version to start from.
  std::string lower = f.Kind == "pep440" ? "" : declaredLowerBound(c);
  if (!versionFilterSet_) {
    // With nothing configured the requirement itself is the filter: ">=2,<3" is searched as it
    // stands, and a bare name accepts any version through "*".
    f = core::versionfilter::Filter{};
    f.Kind = "pep440";
    f.Pattern = c.empty() ? "*" : c;
    lower.clear();
  }
  const bool relative = f.Kind == "semver" && contains(relativeSemverPatterns, f.Pattern);
  // The installed version outranks the declared bound, so 2.5 in the lock with ">=2.0" in the
  // project starts at 2.5.
  const std::string start = installed.empty() ? lower : installed;
  if (start.empty()) {
    // An absolute pattern works without a starting version and is used as it is; a relative one
    // such as "minor" has nothing to count from.
    if (!relative) return f;
    log::Warningf("skipping %q from %q: the %q versionfilter pattern needs a version to start from, which neither the "
                  "constraint %q nor uv.lock gives",
                  dep.Name, file.relativeFile, f.Pattern, c);
    return std::nullopt;
  }
  auto pattern = ageFilter_.GreaterThanPattern(f, start);
  std::optional<Error> err;
  // An installed version that is no semantic version counts as a failure for the semver kind even
  // when a pattern came back.
  if (!pattern) err = pattern.error();
  else if (!installed.empty() && f.Kind == "semver" && !semver::Version::Parse(installed))
    err = Error(format("%q is not a semantic version", installed));
  if (!err) {
    f.Pattern = *pattern;
    return f;
  }
  // From here on the filter couldn't be bounded. With an installed version known, going on might
  // lower it, so the dependency is skipped.
  if (!installed.empty()) {
    log::Warningf("skipping %q from %q: the %q versionfilter can't be bounded at the installed version %q (%s), so an "
                  "update held back by the age filter could lower it. Set \"allowdowngrade\" to true to allow it",
                  dep.Name, file.relativeFile, f.Kind, installed, err->message());
    return std::nullopt;
  }
  // Here only the declared bound is lost, which an absolute pattern can do without.
  if (!relative) {
    log::Debugf("building version filter pattern for %q: %s", dep.Name, err->message());
    return f;
  }
  log::Warningf("skipping %q from %q: the %q versionfilter pattern can't start from %q (%s)", dep.Name,
                file.relativeFile, f.Pattern, lower, err->message());
  return std::nullopt;
}

std::optional<Value> Pyproject::buildTemplateParams(const discoveredFile& file, const pythonDependency& dep,
                                                    const std::string& label) const {
  auto filter = routineVersionFilter(file, dep);
  if (!filter) return std::nullopt;
  // Names hold only letters, digits, ".", "_" and "-": they need no escaping
  // inside the source references.
  const std::string& name = dep.Name;
  Value p = Value::object();
  // The label names the list a requirement came from; without one the title mentions only the
  // package and the project.
  p["ManifestName"] = sq(label.empty() ? format("deps(pypi): bump %q for %q project", name, file.projectName)
                                       : format("deps(pypi): bump %q [%s] for %q project", name, label,
                                                file.projectName));
  p["ActionID"] = sq(actionID_);
  p["SourceID"] = sq(name);
  p["SourceName"] = sq(format("Get latest %q package version", name));
  p["SourceVersionFilterKind"] = sq(filter->Kind);
  // This is the bounded pattern from routineVersionFilter and may differ from the configured one.
  p["SourceVersionFilterPattern"] = sq(filter->Pattern);
  p["SourceVersionFilterRegex"] = sq(filter->Regex);
  p["SourceAge"] = Value::object({{"Minimum", sq(ageFilter_.Minimum)}, {"Maximum", sq(ageFilter_.Maximum)}});
  p["DependencyName"] = sq(name);
  p["IndexURL"] = sq(spec_.IndexURL);
  addTargetParams(p, file, name, scmID_);
  p["CurrentVersion"] = "";
  return p;
}

// ---------------------------------------------------------------- security mode

std::optional<std::string> Pyproject::securityManifest(discoveredFile& file, const dependencyList& list,
                                                       const pythonDependency& dep) const {
  auto [version, versions] = file.scan->currentVersion(dep);
  // Rules see the installed version when it is known and the number from the constraint otherwise.
  // Selection comes first so that an ignored package doesn't turn up in the warnings about
  // unresolved ones.
  if (!isSelected(file, list, dep, version.empty() ? dep.Version : version)) return std::nullopt;
  if (version.empty()) {
    // The candidates are passed along so that a package locked at several versions can be reported
    // with all of them.
    file.scan->markUnresolved(dep, file.relativeFile, versions);
    return std::nullopt;
  }
  // Fails when another requirement of the same lock directory already claimed this name and
  // version, which keeps the manifest from being repeated.
  if (!file.scan->claim(dep, version)) return std::nullopt;
  static const crawler::ManifestTemplate tmpl(securityManifestTmpl);
  return renderManifest(tmpl, securityTemplateParams(file, dep, version));
}

Value Pyproject::securityTemplateParams(const discoveredFile& file, const pythonDependency& dep,
                                        const std::string& version) const {
  const std::string& name = dep.Name;
  Value p = Value::object();
  // The title refers to the source because the version to move to is known only once the pipeline
  // has run.
  p["ManifestName"] = crawler::InSingleQuotes(format("deps(pypi): bump %q to {{ source %q }}", name, name));
  p["ActionID"] = sq(actionID_);
  p["SourceID"] = sq(name);
  p["SourceName"] = sq(format("Get lowest %q package version without known vulnerabilities", name));
  // validateVulnerability refuses a version filter, an age limit and an index in this mode, so
  // their parameters are present but empty.
  p["SourceVersionFilterKind"] = "";
  p["SourceVersionFilterPattern"] = "";
  p["SourceVersionFilterRegex"] = "";
  p["SourceAge"] = Value::object({{"Minimum", ""}, {"Maximum", ""}});
  p["DependencyName"] = sq(name);
  p["IndexURL"] = "";
  addTargetParams(p, file, name, scmID_);
  p["Vulnerability"] = crawler::VulnerabilityParams(*spec_.Vulnerability);
  // The version to check for vulnerabilities: the locked one, or the exact pin when there is no
  // lock.
  p["CurrentVersion"] = sq(version);
  return p;
}

}  // namespace korvatine::plugins::autodiscovery::pyproject
