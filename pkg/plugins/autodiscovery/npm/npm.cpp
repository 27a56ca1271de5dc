/*
 * Turns npm dependencies found in package.json files into pipeline manifests rendered from text
 * templates. Npm::New checks the options and fixes the settings that the later const methods read.
 * A crawl then walks the tree, and discoverFile handles one file at a time: locked versions first,
 * then the lock-file tools, then the dependencies, each filling one parameter object for the
 * templates. The version to look for comes from routineVersionFilter, or in security mode from the
 * installed version. One Tools object serves the whole crawl, so its probe results are shared
 * between files. A failure in one file or dependency is logged and skipped, while a failed walk
 * ends the crawl.
 */
#include "pkg/plugins/autodiscovery/npm/npm.hpp"

#include <algorithm>
#include <cstring>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/json/json.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/semver/semver.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/fswalk.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/resources/npm/npm.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::npm {

namespace log = ::korvatine::core::log;
namespace crawler = utils::crawler;

namespace {

// Finds the first run of one to three dotted numbers, wherever it stands: "^1.2.3" gives "1.2.3"
// and ">=1.2 <2" gives "1.2". The function-local static compiles the expression once, on first
// use.
const regexp::Regexp& semverRegex() {
  static const regexp::Regexp re = regexp::Regexp::MustCompile(R"(\d+(\.\d+)?(\.\d+)?)");
  return re;
}

// Every value reaches the template escaped for the double-quoted scalar it
// sits in, commands included, so that no crawled text can end its scalar.
constexpr const char* ageTemplate = R"({{ define "age" }}
{{- if or .SourceAge.Minimum .SourceAge.Maximum }}
      age:
{{- if .SourceAge.Minimum }}
        minimum: "{{ .SourceAge.Minimum }}"
{{- end }}
{{- if .SourceAge.Maximum }}
        maximum: "{{ .SourceAge.Maximum }}"
{{- end }}
{{- end }}
{{- end }})";

// Included twice by the manifest, in the source's spec and in the condition's spec. Both sit at
// the same depth, so the fixed six-space indentation fits both; moving either include to another
// depth would break the YAML.
constexpr const char* vulnerabilityTemplate = R"({{ define "vulnerability" }}
      ecosystem: "npm"
      name: "{{ .SourceNPMName }}"
      version: "{{ .CurrentVersion }}"
{{- template "vulnerabilityoptions" . }}
{{- end }})";

// The routine and security forms share this text, and .Vulnerability picks between them: when set,
// the source takes the vulnerability fields and a condition is added. Inside the range over
// .LockTargets the dot is one lock target, so manifest-wide values are reached through $. The
// version filter part reads parameters prefixed with "Source", which discoverFile has to fill
// under those names. It is a std::string rather than a constexpr literal because that part is
// built by a call.
const std::string manifestTemplate = R"(name: "{{ .ManifestName }}"
sources:
  {{ .SourceID }}:
    name: "{{ .SourceName }}"
    kind: "{{ .SourceKind }}"
    spec:
{{- if .Vulnerability }}
{{- template "vulnerability" . }}
{{- else }}
      name: "{{ .SourceNPMName }}"
{{- if .SourceNpmrcPath }}
      npmrcpath: "{{ .SourceNpmrcPath }}"
{{- end }}
{{- if .SourceURL }}
      url: "{{ .SourceURL }}"
{{- end }}
{{- if .SourceRegistryToken }}
      registrytoken: "{{ .SourceRegistryToken }}"
{{- end }}
{{- if .SourceAllowDeprecatedVersion }}
      allowdeprecatedversion: true
{{- end }}
{{- template "age" . }})" + common::VersionFilterTemplate("Source", '"') + R"(
{{- end }}
{{- if .Vulnerability }}
conditions:
  vulnerable:
    name: "Test if \"{{ .SourceNPMName }}\" package version {{ .CurrentVersion }} has known vulnerabilities"
    kind: vulnerability/osv
    disablesourceinput: true
    failwhen: true
    spec:
{{- template "vulnerability" . }}
{{- end }}
targets:
{{- if .TargetPackageJsonEnabled }}
  {{ .TargetID }}:
    name: "{{ .TargetName }}"
    kind: json
{{- if .ScmID }}
    scmid: "{{ .ScmID }}"
{{- end }}
    spec:
      file: "{{ .File }}"
      key: "{{ .TargetKey }}"
    sourceid: {{ .SourceID }}
{{- end }}
{{- range .LockTargets }}
  {{ .ID }}:
    name: "{{ $.TargetName }}"
    kind: shell
    disablesourceinput: true
{{- if $.ScmID }}
    scmid: "{{ $.ScmID }}"
{{- end }}
    spec:
      command: "{{ .Command }}"
      changedif:
        kind: file/checksum
        spec:
          files:
            - "{{ $.TargetLockFilePrefix }}{{ .File }}"
            - "package.json"
      environments:
        - name: PATH
{{- if $.SourceNpmrcPath }}
        - name: NPM_CONFIG_USERCONFIG
          value: "{{ $.SourceNpmrcPath }}"
{{- end }}
      workdir: "{{ $.TargetWorkdir }}"
{{- end }}
)";

using common::dq;

// Tells a full version from a looser one: "1.2.3" passes, while "1.2" and "^1.2.3" do not. It
// decides whether a locked version is usable and whether a command must keep an exact pin.
bool isStrictSemver(const std::string& v) { return static_cast<bool>(semver::Version::ParseStrict(v)); }

// Only logs. Both callers return true right after it, so the dependency stays in the crawl.
void logHandledByNpm(const std::string& name, const std::string& value) {
  log::Debugf("Ignoring dependency %q. It contains a version constraint %q handled by NPM", name, value);
  log::Debugf("You probably want to adopt a better versioning strategy");
}

// getTargetCommand writes this text into commands and commandLiteral searches for the very same
// text, so both must use this constant. The "npm" inside is the source ID that discoverFile sets.
constexpr const char* kVersionRef = "{{ source \"npm\" | shellquote }}";

// A command with its crawled parts kept literal through the manifest's own
// rendering, and its version reference left for it.
std::string commandLiteral(const std::string& command) {
  // The command is copied piecewise, with `from` marking the start of the part not yet copied.
  std::string out;
  size_t from = 0;
  // For "npm install x@REF", with REF the version reference, the first pass makes "npm install x@"
  // literal, appends REF untouched and moves `from` just past it. Making REF literal as well would
  // leave the command with template text in place of a version.
  for (size_t at; (at = command.find(kVersionRef, from)) != std::string::npos; from = at + std::strlen(kVersionRef))
    out += crawler::TemplateLiteral(command.substr(from, at - from)) + kVersionRef;
  // Adds what follows the last reference. A command without a reference skips the loop and is made
  // literal as a whole here.
  return out + crawler::TemplateLiteral(command.substr(from));
}


}  // namespace

// ---------------------------------------------------------------- settings

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using record::field;
  using R = MatchingRule;
  // The static is built on the first call and shared from then on, which is what allows returning
  // a reference. The path and the common parts of a rule come from common::RuleFields; the list
  // adds what is specific to npm.
  static const record::Fields<R> f = common::RuleFields<R>(
      "the path of the package.json file",
      {
          common::ConstraintsField<R>("Packages", &R::Packages, "package name"),
          field("HasVersionConstraint", &R::HasVersionConstraint)
              .doc("whether the dependency's value must carry a version constraint")
              .omitEmpty(),
      });
  return f;
}

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  // The strings given here only adapt the shared option descriptions to this crawler. An option
  // missing from this table and from the shared ones is a plain member with no field description,
  // so a new Spec member needs an entry here.
  static const record::Fields<S> f = common::SpecFields<S>(
      {.items = "dependencies",
       .versionFilter = "version filter of the generated sources, used with ignoreversionconstraints"},
      {
          field("IgnoreVersionConstraints", &S::IgnoreVersionConstraints)
              .doc("let generated sources leave the constraint written in package.json")
              .omitEmpty(),
          field("AllowDeprecatedVersion", &S::AllowDeprecatedVersion)
              .doc("let generated sources pick deprecated versions")
              .omitEmpty(),
          field("NpmrcPath", &S::NpmrcPath)
              .doc("npm user configuration used by generated sources and commands")
              .omitEmpty(),
          field("URL", &S::URL).doc("registry address of the generated sources").omitEmpty(),
          field("RegistryToken", &S::RegistryToken).doc("registry token of the generated sources").omitEmpty(),
          common::AgeField<S>("release-age window of the generated sources (default minimum 3d)"),
          common::VulnerabilityField<S>(),
      });
  return f;
}

// Refuses a rule that sets none of its three conditions. An explicit `hasVersionConstraint: false`
// counts as set, because the test is on the optional holding a value and not on the value itself.
Status MatchingRules::Validate() const {
  return common::RequireFields(*this, "path, packages, or hasVersionConstraint", [](const auto& r) {
    return r.Path.empty() && r.Packages.empty() && !r.HasVersionConstraint.has_value();
  });
}

// Adds a check only for the conditions a rule sets; the path is left to common::AnyRuleMatches,
// which receives the root and the relative path. The constraint condition compares both ways: with
// `hasVersionConstraint: false`, "1.2.3" meets it and "^1.2.3" does not.
bool MatchingRules::isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& name,
                                    const std::string& value) const {
  return common::AnyRuleMatches(*this, rootDir, relPath, [&](const auto& rule, common::RuleCheck& check) {
    if (!rule.Packages.empty()) check.add(crawler::MatchNameVersion(rule.Packages, name, value));
    if (rule.HasVersionConstraint.has_value())
      check.add(isVersionConstraintSpecified(name, value) == *rule.HasVersionConstraint);
  });
}

// Does nothing outside security mode. Within it, the version is determined by the vulnerability
// data, so options that steer a routine choice of version are refused rather than silently
// dropped.
Status Spec::validateVulnerability() const {
  if (!Vulnerability) return {};
  if (auto st = utils::vulnerability::Validate(*Vulnerability); !st)
    return fail(errorf("invalid vulnerability spec: %w", st.error()));
  // An age block that is present but zero is let through.
  if (Age && !Age->IsZero())
    return fail("age can't be combined with vulnerability, use a separate manifest for routine updates");
  if (!VersionFilter.IsZero())
    return fail(
        "versionfilter can't be combined with vulnerability, the version is the lowest one without known "
        "vulnerabilities");
  // Tests for presence, so an explicit false is refused as much as true.
  if (IgnoreVersionConstraints.has_value())
    return fail(
        "ignoreversionconstraints can't be combined with vulnerability, the version is the lowest one without "
        "known vulnerabilities");
  return {};
}

// Decodes and checks the options before building anything, so a wrong spec yields an error and no
// crawler. A missing working directory is treated differently: it is logged and gives a crawler
// with default members.
Result<std::unique_ptr<Npm>> Npm::New(const Value& options, const std::string& rootDir, const std::string& scmID,
                                      const std::string& actionID) {
  auto spec = common::DecodeSpec<Spec>(options);
  if (!spec) return fail(spec.error());
  if (auto st = spec->validateVulnerability(); !st) return fail(st.error());

  core::age::AutodiscoverySpec window;
  const bool security = spec->Vulnerability.has_value();
  // Picks the age window. No age block, or one that sets only AllowDowngrade, takes the default
  // minimum of 3d, or no minimum in security mode. A block with just a maximum keeps its minimum
  // empty instead of gaining the default. An age block with nothing set matches neither branch and
  // leaves the window empty, which turns the default off.
  if (!spec->Age || (spec->Age->Minimum.empty() && spec->Age->Maximum.empty() && spec->Age->AllowDowngrade)) {
    window.Minimum = security ? "" : "3d";
  } else if (!spec->Age->Minimum.empty() || !spec->Age->Maximum.empty()) {
    window.Minimum = spec->Age->Minimum;
    window.Maximum = spec->Age->Maximum;
  }
  // Copied apart from the bounds, so the downgrade choice also applies on top of the default
  // minimum.
  if (spec->Age) window.AllowDowngrade = spec->Age->AllowDowngrade;
  // Runs on the finished window, so the bounds given by the user and the default go through the
  // same check.
  if (auto st = static_cast<const core::age::Spec&>(window).Validate(); !st)
    return fail(format("wrong age spec %v", st.error().message()));

  // The constructor is private, which rules out std::make_unique here.
  std::unique_ptr<Npm> n(new Npm());
  n->ignoreVersionConstraint_ = spec->IgnoreVersionConstraints.value_or(false);
  n->scmID_ = scmID;
  n->rootDir_ = crawler::RootDir(spec->RootDir, rootDir, n->scmID_);
  if (n->rootDir_.empty()) {
    // An empty crawler: its walk of the empty directory fails at discovery.
    log::Errorf("%s", crawler::ErrNoWorkingDirectory.message());
    // Returns a fresh object rather than `n`, which already has some settings filled in.
    return std::unique_ptr<Npm>(new Npm());
  }
  // The fallback goes into versionFilter_ only. spec_.VersionFilter stays zero, and
  // routineVersionFilter relies on that to tell a filter the user wrote from this default.
  if (spec->VersionFilter.IsZero()) {
    n->versionFilter_.Kind = "semver";
    n->versionFilter_.Pattern = "*";
  } else {
    n->versionFilter_ = spec->VersionFilter;
  }
  n->actionID_ = actionID;
  n->npmrcPath_ = spec->NpmrcPath;
  n->url_ = spec->URL;
  n->registryToken_ = spec->RegistryToken;
  n->ageFilter_ = window;
  // Has to come after the last read of `spec`, since the move empties its strings.
  n->spec_ = std::move(*spec);
  return n;
}

// ---------------------------------------------------------------- values

bool isVersionConstraintSupported(const std::string& name, const std::string& value) {
  // Addresses and local paths name no registry version to look up, so they are turned away before
  // the value is parsed as a constraint.
  for (const char* prefix :
       {"https://", "http://", "ftp://", "file://", "git://", "git+ssh://", "git+https://", "git+file://"}) {
    if (value.starts_with(prefix)) {
      log::Debugf(
          "Ignoring dependency %q. Updating uri type %q is not supported at this time. Feel free to reach out to "
          "suggest an update scenario",
          name, prefix);
      return false;
    }
  }
  for (const char* prefix : {"../", "./", "~/", "/"}) {
    if (value.starts_with(prefix)) {
      log::Debugf(
          "Ignoring dependency %q. Updating local path is not supported at this time. Feel free to reach out to "
          "suggest an update scenario",
          name);
      return false;
    }
  }
  // Accepted ahead of the parser because "latest" is a tag and not a version constraint, so
  // parsing would reject it. Other tags, such as "next", do reach the parser and are refused.
  if (value.empty() || value == "latest" || value == "*") {
    logHandledByNpm(name, value);
    return true;
  }
  if (auto c = semver::Constraints::Parse(value); !c) {
    log::Debugf("%s", c.error().message());
    log::Debugf("Semantic versioning constraint %q not supported for package %q", value, name);
    return false;
  }
  return true;
}

// Decides between the pinned and the constrained treatment. "1.2.3" is pinned and gives false;
// "^1.2.3", "1.2", "1.x" and "latest" give true. Whatever is not a strict version counts as a
// constraint, so a false result guarantees that the value is strict semver, which
// routineVersionFilter and discoverFile build on.
bool isVersionConstraintSpecified(const std::string& name, const std::string& value) {
  if (value.empty() || value == "latest" || value == "*") {
    logHandledByNpm(name, value);
    return true;
  }
  // An operator in first place settles it without a parse, which also spares the debug lines below
  // for the common forms.
  if (value.find_first_of("><~^*") == 0) return true;
  auto v = semver::Version::ParseStrict(value);
  if (v) return false;
  log::Debugf("%s", v.error().message());
  log::Debugf("None strict semantic version detected %s for package %q", value, name);
  return true;
}

// An unparsable constraint or version, including the empty string used for "no locked version",
// gives false.
bool satisfiesConstraint(const std::string& constraint, const std::string& version) {
  auto c = semver::Constraints::Parse(constraint);
  if (!c) return false;
  auto v = semver::Version::Parse(version);
  if (!v) return false;
  if (c->Check(*v)) return true;
  // Second try with the prerelease and build parts removed: if "^1.2.0" refuses 1.2.3-beta.1, then
  // 1.2.3 is checked and passes. An installed prerelease can so still count as lying within its
  // constraint.
  auto core = semver::Version::Parse(format("%d.%d.%d", v->Major(), v->Minor(), v->Patch()));
  return core && c->Check(*core);
}

// Yields the first version written in a constraint, filled up to three parts: "^1.2" gives "1.2.0"
// and ">=1.2.3 <2.0.0" gives "1.2.3". "latest" gives an empty string without error, while "*"
// fails because it holds no digits.
Result<std::string> convertSemverVersionConstraintToVersion(const std::string& constraint) {
  if (constraint == "latest") return std::string();
  if (auto c = semver::Constraints::Parse(constraint); !c)
    return fail(format("parsing version constraint %q: %s", constraint, c.error().message()));
  std::string found = semverRegex().FindString(constraint);
  if (found.empty()) return fail(format("no valid version found in constraint: %s", constraint));
  auto v = semver::Version::Parse(found);
  if (!v) return fail(format("parsing version from constraint %q: %s", found, v.error().message()));
  return format("%d.%d.%d", v->Major(), v->Minor(), v->Patch());
}

// ---------------------------------------------------------------- patterns

std::string Npm::lowerBound(const std::string& pattern, const std::string& version) const {
  // Three outcomes. With no age window the pattern is returned as it came. With a window and no
  // downgrades, the version is handed over as a lower bound. With downgrades allowed, only an
  // empty or "*" pattern is replaced, and a real constraint is kept unchanged.
  const bool window = !ageFilter_.Minimum.empty() || !ageFilter_.Maximum.empty();
  if (!window) return pattern;
  if (!ageFilter_.DowngradeAllowed()) return core::versionfilter::BoundPattern(pattern, version);
  if (pattern.empty() || pattern == "*") return core::versionfilter::UnboundedPattern(version);
  return pattern;
}

// Starts from kind "semver" and regex "*" and then takes one of three ways: a constraint to
// respect, a constraint to ignore, or a pinned version. The user's filter has an effect in the
// last two only.
std::tuple<std::string, std::string, std::string> Npm::routineVersionFilter(const std::string& name,
                                                                            const std::string& value,
                                                                            const std::string& relPath,
                                                                            bool hasConstraint,
                                                                            const lockedVersions& locked) const {
  std::string kind = "semver", pattern, regex = "*";
  std::string lockedVersion;
  if (hasConstraint) {
    // The locked version is looked up only for constraints, since a pinned value is its own
    // version. A result that is not strict semver is cleared, so below, an empty string means that
    // no usable version is known.
    lockedVersion = locked.version(name, value);
    if (!isStrictSemver(lockedVersion)) lockedVersion.clear();
  }
  const bool filterSet = !spec_.VersionFilter.IsZero();
  const bool window = !ageFilter_.Minimum.empty() || !ageFilter_.Maximum.empty();
  if (hasConstraint && !ignoreVersionConstraint_) {
    // A locked version outside the written constraint is not used as a bound, because combining
    // the two could leave a range that no release meets.
    pattern = satisfiesConstraint(value, lockedVersion) ? lowerBound(value, lockedVersion) : lowerBound(value, "");
    if (filterSet) {
      log::Warningf(
          "NPM package %q from %q: Ignoring version filter as version constraint %q is defined and "
          "ignoreVersionConstraints is set to false",
          name, relPath, value);
      log::Warningf(
          "NPM package %q from %q: If you want to apply a version filter, please set "
          "ignoreVersionConstraints to true",
          name, relPath);
    }
  } else if (hasConstraint) {
    // Set before the filter is looked at, so it remains the answer when no filter is given, when
    // the value is "latest", or when building the filter's pattern fails.
    pattern = lowerBound("*", lockedVersion);
    if (filterSet && value != "latest") {
      // With an age window the installed version is the preferred starting point; otherwise, or
      // when none is known, it is derived from the constraint, so "^1.2.3" starts at 1.2.3. If
      // that fails too, `start` stays empty and is passed on as such.
      std::string start = window ? lockedVersion : "";
      if (start.empty()) {
        auto converted = convertSemverVersionConstraintToVersion(value);
        if (!converted)
          log::Debugf("converting version constraint to version: %s", converted.error().message());
        else
          start = *converted;
      }
      kind = versionFilter_.Kind;
      regex = versionFilter_.Regex;
      auto p = ageFilter_.GreaterThanPattern(versionFilter_, start);
      if (!p)
        log::Debugf("building version filter pattern: %s", p.error().message());
      else
        pattern = *p;
    }
  } else {
    // A pinned "1.2.3" asks for ">=1.2.3". The next line replaces this when a window is set and
    // downgrades are allowed, as the lower limit would then rule out the older releases.
    pattern = ">=" + value;
    if (window && ageFilter_.DowngradeAllowed()) pattern = core::versionfilter::UnboundedPattern(value);
    if (filterSet) {
      kind = versionFilter_.Kind;
      regex = versionFilter_.Regex;
      auto p = ageFilter_.GreaterThanPattern(versionFilter_, value);
      if (!p) {
        log::Debugf("building version filter pattern: %s", p.error().message());
        // The filter could not be turned into a pattern, so the search falls back to any version,
        // bounded by the pinned one as the age window requires.
        pattern = lowerBound("*", value);
      } else {
        pattern = *p;
      }
    }
  }
  return {kind, pattern, regex};
}

// ---------------------------------------------------------------- tools

const Tools::Probe& Tools::probe(const std::string& tool) {
  // try_emplace reports whether the tool is new, so the process is started on the first request
  // only. A failed probe is remembered as well. The returned reference stays valid while other
  // tools are added, since std::map does not move its elements.
  auto [it, fresh] = probes_.try_emplace(tool);
  if (fresh) it->second.ok = crawler::ProbeTool({tool, "--version"}, &it->second.out, nullptr, crawler::kProbeTimeout,
                                                &it->second.err);
  return it->second;
}

bool Tools::installed(const std::string& tool) { return probe(tool).ok; }

bool Tools::npmUpdatesYarn() {
  // Shares its cached answer with installed("npm").
  const Probe& npm = probe("npm");
  if (!npm.ok) {
    log::Debugf("failed while running npm command - %s", npm.err);
    return false;
  }
  std::string out = npm.out;
  // The trailing newline of the command's output has to go before the text is parsed as a version.
  if (out.ends_with("\n")) out.pop_back();
  auto v = semver::Version::Parse(out);
  if (!v) {
    log::Debugf("failed verifying current npm version - %s\n%s", v.error().message(), out);
    return false;
  }
  // 8.0.0 itself compares as 0 and is accepted, 10.2.0 is accepted, and 7.24.0 is not.
  return v->Compare(semver::Version::Parse("8.0.0").value()) >= 0;
}

lockFileSupport detectLockFileSupport(const std::string& lockDir, Tools& tools) {
  lockFileSupport s;
  struct Check {
    const char* file;
    const char* label;
    const char* tool;
    bool* found;
  };
  for (const Check& c : {Check{"yarn.lock", "Yarn", "yarn", &s.yarn}, Check{"pnpm-lock.yaml", "Pnpm", "pnpm", &s.pnpm},
                         Check{"package-lock.json", "NPM", "npm", &s.npm}}) {
    // A tool is asked about only if its lock file exists, so projects without lock files start no
    // processes here.
    if (!fs::Exists(fs::Join(lockDir, c.file))) continue;
    *c.found = tools.installed(c.tool);
    // One missing tool is enough to skip the package.json, even if another lock file has its tool.
    // Editing on regardless would leave this lock file out of step with package.json.
    if (!*c.found) {
      log::Warningf(
          "skipping, %s lock file detected but Korvatine couldn't detect the %s command to update it in "
          "case of a package.json update",
          c.label, c.tool);
      s.skip = true;
      return s;
    }
  }
  return s;
}

// `exact` adds the tool's flag for saving a pinned version, so that "1.2.3" is not rewritten as a
// range such as "^1.2.4". An unknown tool yields the shell command "false", which exits with a
// failure.
std::string getTargetCommand(const std::string& tool, const std::string& name, bool exact, Tools& tools) {
  // The name is one shell word; the version, known only when the pipeline
  // runs, is quoted then.
  const std::string word = crawler::ShellWord(name);
  const std::string version = kVersionRef;
  auto npmCommand = [&] {
    // $DRY_RUN is left as text for the shell to expand when the command runs.
    return format("npm install --package-lock-only%s --dry-run=%s %s@%s", exact ? " --save-exact" : "", "$DRY_RUN",
                  word, version);
  };
  if (tool == "npm") return npmCommand();
  if (tool == "pnpm") {
    if (tools.firstDryRunNote(tool)) log::Infof("In the current state, pnpm package update does not support dry-run mode");
    return crawler::OutsideDryRun(format("pnpm add --lockfile-only%s %s@%s", exact ? " --save-exact" : "", word, version));
  }
  if (tool == "yarn") {
    // A recent npm takes over for yarn.lock because its command has a dry-run option; the yarn
    // command below does not and is wrapped by OutsideDryRun.
    if (tools.npmUpdatesYarn()) return npmCommand();
    if (tools.firstDryRunNote(tool)) log::Infof("In the current state, yarn package update do not support dry-run mode");
    return crawler::OutsideDryRun(format("yarn add --mode update-lockfile%s %s@%s", exact ? " --exact" : "", word, version));
  }
  return "false";
}

// ---------------------------------------------------------------- files

Result<std::vector<std::string>> searchPackageJsonFiles(const std::string& directory) {
  log::Debugf("Looking for package.json files in %q", directory);
  std::vector<std::string> found;
  auto visit = [&](const std::string& path, const fs::DirEntry* entry, const Error&) -> Status {
    // Without an entry there is nothing to test; returning success leaves the walk running.
    if (entry == nullptr) return {};
    if (entry->IsDir()) {
      // SkipDir is a signal to the walker and not a failure: it prunes this directory, so
      // installed packages do not show up as projects.
      if (fs::Base(path) == "node_modules") return fail(fs::SkipDir);
      return {};
    }
    if (entry->name == "package.json") found.push_back(path);
    return {};
  };
  if (auto st = core::pipeline::autodiscovery::fswalk::WalkDir(directory, visit); !st) return fail(st.error());
  return found;
}

// Reads dependencies strictly: a section that is not an object, or an entry that is not a string,
// fails the whole file, which discoverFile then skips. A section that is absent or null counts as
// empty. The maps are ordered by name, which makes the order of the manifests repeatable.
Result<packageJsonData> loadPackageJsonData(const std::string& path) {
  auto text = core::pipeline::autodiscovery::fswalk::ReadFile(path);
  if (!text) return fail(text.error());
  auto doc = json::Parse(*text);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail(format("json: cannot unmarshal %s into a package.json", doc->type_name()));
  packageJsonData d;
  d.Name = json::StringMember(*doc, "name");
  d.Version = json::StringMember(*doc, "version");
  for (auto [key, out] :
       {std::pair{"dependencies", &d.Dependencies}, std::pair{"devDependencies", &d.DevDependencies}}) {
    if (!doc->contains(key) || (*doc)[key].is_null()) continue;
    const Value& section = (*doc)[key];
    if (!section.is_object())
      return fail(format("json: cannot unmarshal %s into the %s of a package.json", section.type_name(), key));
    for (const auto& [name, value] : section.items()) {
      if (!value.is_string())
        return fail(
            format("json: cannot unmarshal %s into the %s entry %q of a package.json", value.type_name(), key, name));
      (*out)[name] = value.get<std::string>();
    }
  }
  return d;
}

// ---------------------------------------------------------------- discovery

// Of its files, only pnpm's lock file is a YAML text other crawlers read too.
core::pipeline::autodiscovery::Readers Npm::Reads() const {
  return {{.wants = [](const std::string& path) { return fs::Base(path) == "pnpm-lock.yaml"; }}};
}

Result<std::vector<std::string>> Npm::DiscoverManifests() {
  log::Heading("NPM");
  return discoverDependencyManifests();
}

Result<std::vector<std::string>> Npm::discoverDependencyManifests() const {
  const std::string searchDir = crawler::SearchDir(rootDir_, spec_.RootDir);
  auto files = searchPackageJsonFiles(searchDir);
  if (!files) return fail(files.error());
  std::vector<std::string> manifests;
  // Lives for one crawl: its probes are reused across all files, and a later crawl asks the tools
  // again.
  Tools tools;
  for (const auto& file : *files) discoverFile(file, searchDir, tools, manifests);
  log::Infof("%v manifests identified", manifests.size());
  return manifests;
}

// Takes the names by value because it sorts them. The warning depends on whether a lock file was
// found, so the user can tell a missing entry from a missing file.
void Npm::reportUnresolvedDependencies(std::vector<std::string> names, const std::string& relPath,
                                       const lockedVersions& locked) const {
  if (names.empty()) return;
  std::sort(names.begin(), names.end());
  const std::string list = strings::Join(names, ", ");
  if (!locked.lockFile.empty()) {
    auto rel = crawler::RelativePath(rootDir_, locked.lockFile);
    log::Warningf("no version resolved in %q for some dependencies of %q, skipping: %s", rel ? *rel : locked.lockFile,
                  relPath, list);
    return;
  }
  log::Warningf("no lock file found for %q, skipping its dependencies using a version constraint: %s", relPath, list);
}

// Appends the manifests of one package.json and returns nothing: each problem is logged and skips
// either the file or a single dependency. The steps build on each other, as the lock file found
// first gives the directory in which the tools are looked for.
void Npm::discoverFile(const std::string& path, const std::string& searchDir, Tools& probes,
                       std::vector<std::string>& manifests) const {
  log::Debugf("parsing file %q", path);
  auto rel = crawler::RelativePath(rootDir_, path);
  if (!rel) {
    log::Debugf("%s", rel.error().message());
    return;
  }
  const std::string packageDir = fs::Dir(path);
  lockedVersions locked;
  bool lockLoaded = true;
  if (auto l = loadLockedVersions(packageDir, searchDir)) {
    locked = std::move(*l);
  } else {
    // Not fatal: `locked` stays empty and the file goes on. Routine updates lose only the
    // installed version as a bound, whereas security mode cannot judge constrained dependencies
    // and warns.
    lockLoaded = false;
    if (security())
      log::Warningf("%s: skipping the dependencies of %q using a version constraint", l.error().message(), *rel);
  }
  const auto [lockDir, prefix] = lockFileLocation(packageDir, locked.lockFile);
  const lockFileSupport tools = detectLockFileSupport(lockDir, probes);
  if (tools.skip) return;
  auto data = loadPackageJsonData(path);
  if (!data) {
    log::Debugf("%s", data.error().message());
    return;
  }
  const std::string workDir = fs::Dir(*rel);
  std::vector<std::string> unresolved;
  for (auto [section, deps] :
       {std::pair{"dependencies", &data->Dependencies}, std::pair{"devDependencies", &data->DevDependencies}}) {
    if (deps->empty()) {
      log::Debugf("no NPM %s found in %q\n", section, path);
      continue;
    }
    for (const auto& [name, value] : *deps) {
      if (!isVersionConstraintSupported(name, value)) continue;
      // The npm source would refuse it, failing the generated pipeline.
      if (auto valid = resources::npm::validateName(name); !valid) {
        log::Debugf("Ignoring NPM package from %q: %s", *rel, valid.error().message());
        continue;
      }
      if (!spec_.Ignore.empty() && spec_.Ignore.isMatchingRules(rootDir_, *rel, name, value)) {
        log::Debugf("Ignoring NPM package %q from %q, as matching ignore rule(s)\n", name, *rel);
        continue;
      }
      if (!spec_.Only.empty() && !spec_.Only.isMatchingRules(rootDir_, *rel, name, value)) {
        log::Debugf("Ignoring NPM package %q from %q, as not matching only rule(s)\n", name, *rel);
        continue;
      }
      // `hasConstraint` chooses where the current version comes from and `exact` how the commands
      // save the new one. They are not plain opposites by definition, so each is asked separately.
      const bool hasConstraint = isVersionConstraintSpecified(name, value);
      const bool exact = isStrictSemver(value);

      std::string escapedKey;
      for (char c : name) {
        // The target key is a dotted path, so dots within a name need a backslash: "lodash.merge"
        // becomes dependencies.lodash\.merge and is read as one key.
        if (c == '.') escapedKey += '\\';
        escapedKey += c;
      }
      // This reference has to survive the rendering here and be resolved when the pipeline runs,
      // so it is joined on separately from the crawled name.
      const std::string sourceRef = crawler::InDoubleQuotes(" to {{ source \"npm\" }}");
      const std::string targetName = dq(format("Bump %q package version", name)) + sourceRef;
      Value p = Value::object();
      p["ManifestName"] = dq(format("Bump %q package version", name));
      p["SourceID"] = "npm";
      p["SourceName"] = dq(format("Get %q package version", name));
      p["SourceKind"] = "npm";
      p["SourceNPMName"] = dq(name);
      p["SourceNpmrcPath"] = dq(npmrcPath_);
      p["SourceAge"] = Value::object({{"Minimum", ""}, {"Maximum", ""}});
      // A null selects the routine form of the template; the security branch below replaces it.
      p["Vulnerability"] = nullptr;
      p["TargetID"] = "npm";
      p["TargetName"] = targetName;
      p["TargetKey"] = dq(std::string(section) + "." + escapedKey);
      // package.json is edited directly only if no lock-file tool is in use. With a
      // package-lock.json and npm at hand, the npm command makes the change and this target is
      // left out.
      p["TargetPackageJsonEnabled"] = !tools.yarn && !tools.pnpm && !tools.npm;
      p["TargetWorkdir"] = dq(crawler::TargetPath(spec_.RootDir, rootDir_, workDir));
      p["TargetLockFilePrefix"] = dq(prefix);
      p["File"] = dq(crawler::TargetPath(spec_.RootDir, rootDir_, *rel));
      p["ScmID"] = dq(scmID_);
      Value lockTargets = Value::array();
      // A command only for the lock files that govern this one.
      auto lockTarget = [&](const char* file, const char* tool) {
        const std::string command = getTargetCommand(tool, name, exact, probes);
        // The ID brings its own quotes because the template writes it bare as a YAML key. The
        // command is first made literal for the template and then escaped for its double-quoted
        // scalar.
        lockTargets.push_back(Value::object({{"ID", std::string("\"") + file + "\""},
                                             {"File", file},
                                             {"Command", crawler::InDoubleQuotes(commandLiteral(command))}}));
      };
      if (tools.npm) lockTarget("package-lock.json", "npm");
      if (tools.yarn) lockTarget("yarn.lock", "yarn");
      if (tools.pnpm) lockTarget("pnpm-lock.yaml", "pnpm");
      p["LockTargets"] = lockTargets;

      if (security()) {
        // A pinned value is its own current version, and a constraint needs the lock file. Since
        // pinned values are strict semver already, only constrained dependencies can end up in
        // `unresolved`.
        std::string current = hasConstraint ? locked.version(name, value) : value;
        if (!isStrictSemver(current)) {
          log::Debugf("Ignoring NPM package %q from %q, as no installed version could be identified for %q\n", name,
                      *rel, value);
          unresolved.push_back(name);
          continue;
        }
        // The title takes over the target's name, and with it the reference to the version the
        // source finds.
        p["ManifestName"] = targetName;
        p["SourceName"] = dq(format("Get lowest %q package version without known vulnerabilities", name));
        p["SourceKind"] = "vulnerability/osv";
        p["Vulnerability"] = crawler::VulnerabilityParams(*spec_.Vulnerability);
        p["CurrentVersion"] = dq(current);
      } else {
        auto [kind, pattern, regex] = routineVersionFilter(name, value, *rel, hasConstraint, locked);
        p["SourceVersionFilterKind"] = dq(kind);
        p["SourceVersionFilterPattern"] = dq(pattern);
        p["SourceVersionFilterRegex"] = dq(regex);
        p["SourceURL"] = dq(url_);
        p["SourceRegistryToken"] = dq(registryToken_);
        p["SourceAllowDeprecatedVersion"] = spec_.AllowDeprecatedVersion;
        p["SourceAge"] =
            Value::object({{"Minimum", dq(ageFilter_.Minimum)}, {"Maximum", dq(ageFilter_.Maximum)}});
      }
      // The definitions are placed ahead of the manifest text that includes them. A rendering
      // error costs just this dependency.
      auto m = crawler::Render(
          std::string(crawler::kVulnerabilityOptionsTemplate) + ageTemplate + vulnerabilityTemplate + manifestTemplate,
          p);
      if (!m) {
        log::Debugf("%s", m.error().message());
        continue;
      }
      manifests.push_back(std::move(*m));
    }
  }
  // Left out when loading the lock file failed: that was warned about above, and the report would
  // wrongly say that no lock file was found.
  if (security() && lockLoaded) reportUnresolvedDependencies(unresolved, *rel, locked);
}

}  // namespace korvatine::plugins::autodiscovery::npm
