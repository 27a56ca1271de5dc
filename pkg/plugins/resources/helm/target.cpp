// The helmchart resource as a target: the value written through the yaml
// kind, then Chart.yaml's appVersion and version bump, and the removal of a
// stale requirements lock.

#include <set>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/semver/semver.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/helm/dependency/dependency.hpp"
#include "pkg/plugins/resources/helm/helm.hpp"
#include "pkg/plugins/resources/yaml/yaml.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace korvatine::plugins::resources::helm {

namespace kfs = ::korvatine::fs;

namespace {

// Writes a new value into a file of a chart and carries the change through to the chart's own
// metadata. After ValidateTarget has filled in defaults, the yaml kind edits the chosen key and
// leaves the old and new values in the shared result. MetadataUpdate reads that result to decide
// whether appVersion and version must follow, and incrementVersion computes the new version from
// the configured rules. Removing the lock and updating dependencies come last and are skipped on a
// dry run. The order matters, since later steps depend on what earlier ones recorded.
constexpr std::string_view kIncrementRules =
    "unrecognized increment rule %q, accepted values are a comma separated list of [major,minor,patch,auto], or "
    "'none' to disable version increment";

// Go's strings.Trim with a cut set.
std::string trimChars(const std::string& s, std::string_view cut) {
  // Text made up only of cut characters gives an empty string. Characters inside the text are
  // kept: "~1.2.0" becomes "1.2.0".
  size_t b = s.find_first_not_of(cut);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(cut) - b + 1);
}

}  // namespace

// Collects the problems instead of stopping at the first, so a user sees them together. An empty
// result means the rules are valid.
std::vector<std::string> validateVersionIncrement(const std::string& rules) {
  std::vector<std::string> problems;
  const std::vector<std::string> elements = strings::Split(rules, ",");
  std::set<std::string> seen;
  for (const auto& e : elements) {
    if (e == "auto" || e == "none") {
      // These two must stand alone: "auto,minor" gives one problem, and "auto,none" gives two, one
      // for each element.
      if (elements.size() > 1) problems.push_back(format("rule %q is not compatible with others from %q", e, rules));
    } else if (e == "major" || e == "minor" || e == "patch") {
      if (!seen.insert(e).second) problems.push_back(format("rule %q appears multiple time in %v", e, rules));
    } else {
      problems.push_back(format(kIncrementRules, e));
    }
  }
  return problems;
}

// Applies the rules from left to right, each to the outcome of the one before, so their order
// matters: from 1.2.3, "major,minor" goes to 2.0.0 and then 2.1.0, while "minor,major" goes to
// 1.3.0 and ends at 2.0.0.
Result<std::string> incrementVersion(const std::string& start, const std::string& rules, const std::string& oldValue,
                                     const std::string& newValue) {
  std::string current = start;
  for (const auto& rule : strings::Split(rules, ",")) {
    auto v = semver::Version::Parse(current);
    if (!v) return fail(v.error());
    std::string step = rule;
    if (step == "auto") {
      // The size of the step follows the highest part that differs between the old and new values,
      // once range operators are trimmed: "~1.4.2" to "~1.4.3" is a patch. It stays minor when
      // either value is not a version or when the three numbers are equal.
      auto before = semver::Version::Parse(trimChars(oldValue, "~><=^"));
      auto after = semver::Version::Parse(trimChars(newValue, "~><=^"));
      step = "minor";
      if (before && after) {
        if (before->Major() != after->Major()) step = "major";
        else if (before->Minor() != after->Minor()) step = "minor";
        else if (before->Patch() != after->Patch()) step = "patch";
      }
    }
    if (step == "major") current = v->IncMajor().String();
    else if (step == "minor") current = v->IncMinor().String();
    else if (step == "patch") current = v->IncPatch().String();
    else if (step == "none") return start;
    else return fail(format(kIncrementRules, step));
  }
  return current;
}

// With a boundary set, an absolute path is read as relative to it by dropping the leading slashes:
// "/charts/app" becomes "charts/app", and "/" becomes ".". Without a boundary the path is returned
// unchanged.
std::string rootedPath(const Resolver& resolver, const std::string& path) {
  if (resolver.Boundary.empty() || !path.starts_with("/")) return path;
  size_t b = path.find_first_not_of('/');
  return b == std::string::npos ? "." : path.substr(b);
}

Result<std::string> resolveChartPath(const Resolver& resolver, const std::string& path) {
  return resolver.Resolve(rootedPath(resolver, path));
}

// Stores the default in spec_ itself, because MetadataUpdate later passes the same field to
// incrementVersion, which does not accept an empty rule.
std::vector<std::string> Chart::validateVersionInc() {
  if (spec_.VersionIncrement.empty()) {
    spec_.VersionIncrement = "minor";
    return {};
  }
  return validateVersionIncrement(spec_.VersionIncrement);
}

// Must run before the spec is used, since it also fills in the default file name. Each problem is
// logged, and the caller gets the single ErrWrongConfig.
Status Chart::ValidateTarget() {
  std::vector<std::string> problems = validateVersionInc();
  if (spec_.File.empty()) spec_.File = "values.yaml";
  if (spec_.Key.empty()) problems.emplace_back("parameter key required");
  if (problems.empty()) return {};
  for (const auto& p : problems) log::Errorf("%s", p);
  return fail(ErrWrongConfig);
}

Status Chart::Target(const Context&, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                     core::result::Target& result) {
  return target(source, scm, resolver, dryRun, result);
}

Status Chart::target(const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                     core::result::Target& result) {
  if (auto st = ValidateTarget(); !st) return st;
  if (Resolver::IsManifestPath(spec_.Name))
    return fail(format("chart %q is not allowed: a target cannot write to a %q path", spec_.Name,
                       core::pathresolver::kManifestScheme));
  // The chart directory must stay in the SCM's working directory.
  auto chartDir = resolveChartPath(resolver, spec_.Name);
  if (!chartDir) return fail(chartDir.error());

  yaml::Spec values;
  values.File = kfs::Join(rootedPath(resolver, spec_.Name), spec_.File);
  values.Key = spec_.Key;
  values.Value = spec_.Value;
  auto y = yaml::Yaml::New(std::move(values));
  if (!y) return fail(y.error());
  if (auto st = (*y)->Target({}, source, scm, resolver, dryRun, result); !st)
    return fail(format("unable to update chart %s: %s", spec_.Name, st.error().message()));

  // Runs after the yaml update because it needs the Changed flag and the old and new values stored
  // in result.
  if (auto st = MetadataUpdate(result.NewInformation, scm, resolver, dryRun, result); !st)
    return fail(format("unable to update chart metadata: %s", st.error().message()));
  if (!dryRun) {
    if (auto st = RequirementsUpdate(*chartDir); !st)
      return fail(format("unable to update chart requirements: %s", st.error().message()));
  }
  if (!dryRun && !spec_.SkipPackaging) {
    std::string buffer;
    Status st = DependencyUpdate(buffer, *chartDir);
    // Logged before the status is checked, so the output is also available when the update fails.
    log::Debugf("%s", buffer);
    if (!st) return st;
  }
  // The directory is added because the steps above can touch more than the edited file, such as
  // the chart metadata and the lock.
  result.Files.push_back(*chartDir);
  return {};
}

Status Chart::metadataYamlPathUpdate(const std::string& yamlPath, const std::string& value, ScmHandler* scm,
                                     const Resolver& resolver, bool dryRun, core::result::Target& result) {
  yaml::Spec s;
  s.File = kfs::Join(rootedPath(resolver, spec_.Name), "Chart.yaml");
  s.Key = yamlPath;
  // A chart without a version gets one; appVersion is only set where it exists.
  s.CreateMissingKey = yamlPath == "$.version";
  auto y = yaml::Yaml::New(std::move(s));
  if (!y) return fail(y.error());
  // A separate result keeps the chart value's Information and NewInformation intact. Writing into
  // the caller's result would replace them with metadata values, and the "auto" rule would then
  // compare the wrong pair. Only a real change is merged back.
  core::result::Target fresh;
  if (auto st = (*y)->Target({}, value, scm, resolver, dryRun, fresh); !st) return st;
  if (fresh.Changed) {
    result.Result = core::result::ATTENTION;
    result.Changed = true;
    result.Description = result.Description + "\n" + fresh.Description;
  }
  return {};
}

Status Chart::MetadataUpdate(const std::string& value, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                             core::result::Target& result) {
  const std::string chartFile = kfs::Join(rootedPath(resolver, spec_.Name), "Chart.yaml");
  std::string branchVersion;
  // With an SCM the increment starts from the version on the source branch, so repeated runs do
  // not add up. If the branch has 1.2.3 and an earlier run left 1.3.0 in the working copy, a minor
  // step gives 1.3.0 again, not 1.4.0.
  if (scm != nullptr) {
    const std::string branch = scm->GetBranches().Source;
    const std::string repo = scm->GetDirectory();
    auto full = resolveChartPath(resolver, chartFile);
    if (!full) return fail(full.error());
    // The revision is read by a path relative to the repository, hence the conversion from the
    // resolved one.
    auto rel = kfs::Rel(repo, *full);
    if (!rel) return fail(rel.error());
    auto content = utils::gitgeneric::ReadFileFromRevision(repo, branch, *rel);
    if (!content) return fail(errorf("reading %q from branch %q: %w", chartFile, branch, content.error()));
    auto meta = parseMetadata(*content);
    if (!meta) return fail(errorf("unmarshalling %q: %w", chartFile, meta.error()));
    branchVersion = meta->Version;
  }
  auto path = resolveChartPath(resolver, chartFile);
  if (!path) return fail(path.error());
  auto content = kfs::ReadFile(*path);
  if (!content) return fail(content.error());
  auto working = parseMetadata(*content);
  if (!working) return fail(working.error());

  if (!working->AppVersion.empty() && spec_.AppVersion) {
    if (auto st = metadataYamlPathUpdate("$.appVersion", value, scm, resolver, dryRun, result); !st) return st;
  }
  // Checked after the appVersion step, so a change to appVersion alone also raises the chart
  // version. When neither it nor the value changed, the version stays.
  if (!result.Changed) return {};

  // A working copy without a version counts as 0.0.1, so without an SCM a minor step gives 0.1.0.
  // A branch without one starts at 0.0.0 instead, where a patch step gives 0.0.1.
  const std::string workingVersion = working->Version.empty() ? "0.0.1" : working->Version;
  std::string start = scm != nullptr ? branchVersion : workingVersion;
  if (start.empty()) start = "0.0.0";
  auto computed = incrementVersion(start, spec_.VersionIncrement, result.Information, result.NewInformation);
  if (!computed) return fail(computed.error());
  auto w = semver::Version::Parse(workingVersion);
  if (!w) return fail(w.error());
  auto c = semver::Version::Parse(*computed);
  if (!c) return fail(c.error());
  // A version already raised on the working copy is never lowered.
  std::string next = w->GreaterThan(*c) ? workingVersion : *computed;
  if (scm != nullptr && next != workingVersion)
    log::Debugf("Updating chart version from %q to %q", workingVersion, next);
  return metadataYamlPathUpdate("$.version", next, scm, resolver, dryRun, result);
}

Status Chart::DependencyUpdate(std::string& out, const std::string& chartDirectory) {
  return dependency::Update(chartDirectory, dependency::Settings::FromEnv(), out);
}

// Applies only when the edited file is requirements.yaml, whose lock no longer matches after an
// edit. A chart without a lock is a success.
Status Chart::RequirementsUpdate(const std::string& chartDirectory) {
  if (spec_.File != "requirements.yaml") return {};
  const std::string lock = kfs::Join(chartDirectory, "requirements.lock");
  struct stat st{};
  // lstat looks at the link itself, so a symbolic link, even a dangling one, is found, and unlink
  // removes the link and not its target. A directory of that name is left alone.
  if (::lstat(lock.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
  if (::unlink(lock.c_str()) != 0) return fail(kfs::PathError("remove", lock, errno));
  return {};
}

}  // namespace korvatine::plugins::resources::helm
