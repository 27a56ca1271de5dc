/*
 * Finds go.mod files under a root and renders update manifests for them as YAML text.
 * DiscoverManifests walks the tree and hands each file to discoverFile, which parses it with
 * getGoModContent, filters its entries through the ignore and only rules, and renders a manifest
 * per remaining requirement, replace directive or go directive. A vulnerability setting switches
 * the module part to security manifests and leaves the Go version alone. New fills the settled
 * root and the spec, which the later steps just read. Trouble in one file or module is logged and
 * skips that item without ending the run.
 */
#include "pkg/plugins/autodiscovery/golang/golang.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/gomod/modfile.hpp"
#include "lib/gomod/version.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/semver/semver.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/fswalk.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::golang {

namespace log = ::korvatine::core::log;
namespace crawler = utils::crawler;

namespace {

// Crawled values reach the templates escaped for the double-quoted scalars
// they sit in; source references come in as parameters so that they are
// written out literally.
const std::string ageTemplate = R"({{ define "age" }}
{{- if or .Age.Minimum .Age.Maximum }}
      age:
{{- if .Age.Minimum }}
        minimum: "{{ .Age.Minimum }}"
{{- end }}
{{- if .Age.Maximum }}
        maximum: "{{ .Age.Maximum }}"
{{- end }}
{{- end }}
{{- end }}{{ define "versionfilter" }})" + common::VersionFilterTemplate("", '"') + R"(
{{- end }})";

// go mod tidy has no dry-run switch: the guarded command keeps `diff` from
// rewriting go.mod and go.sum.
constexpr const char* goTidyTemplate = R"({{ define "tidy" }}
{{- if .GoModTidyEnabled }}
  tidy:
    name: "clean: go mod tidy"
    kind: shell
    disablesourceinput: true
    dependsonchange: true
    dependson:
      - module
{{- if .ScmID }}
    scmid: "{{ .ScmID }}"
{{- end }}
    spec:
      command: "{{ .TidyCommand }}"
      environments:
        - name: HOME
        - name: PATH
      workdir: "{{ .WorkDir }}"
      changedif:
        kind: file/checksum
        spec:
          files:
            - go.mod
            - go.sum
{{- end }}
{{- end }})";

// This text has no tidy target, unlike the module manifests, so a change of the go directive
// doesn't bring in `go mod tidy`.
constexpr const char* goManifestTemplate = R"(name: "deps(golang): bump Go version"
{{- if .ActionID }}
actions:
  "{{ .ActionID }}":
    title: "Update Go version to {{ .SourceGo }}"
{{- end }}
sources:
  go:
    name: "Get latest Go version"
    kind: golang
    spec:
{{- template "age" . }}
{{- template "versionfilter" . }}
targets:
  go:
    name: "deps(golang): bump Go version to {{ .SourceGo }}"
    kind: golang/gomod
{{- if .ScmID }}
    scmid: "{{ .ScmID }}"
{{- end }}
    sourceid: go
    spec:
      file: "{{ .GoModFile }}"
)";

// A module manifest: `what` ("module", "replaced module") and the module of
// the field `looked`, whose versions are looked up, name it; the target
// rewrites the module of the field `written`, then writes `spec`.
std::string moduleTemplate(const std::string& what, const std::string& looked, const std::string& written,
                           const std::string& spec) {
  // For `replace A => B` the field looked up is the new path and the field written is the old one:
  // versions come from B, while the directive in go.mod is found by A. For a plain requirement
  // both are `Module`.
  const std::string m = "{{ ." + looked + " }}";
  return "name: \"deps(go): bump " + what + " " + m + "\"" + R"(
{{- if .ActionID }}
actions:
  "{{ .ActionID }}":
    title: "deps(go): bump )" + what + " " + m + R"( to {{ .SourceModule }}"
{{- end }}
sources:
  module:
    name: "Get latest golang module )" + m + R"( version"
    kind: golang/module
    spec:
{{- template "age" . }}
      module: ")" + m + R"("
{{- template "versionfilter" . }}
targets:
  module:
    name: "deps(go): bump module )" + m + R"( to {{ .SourceModule }}"
    kind: golang/gomod
{{- if .ScmID }}
    scmid: "{{ .ScmID }}"
{{- end }}
    sourceid: module
    spec:
      file: "{{ .GoModFile }}"
      module: "{{ .)" + written + R"( }}")" + spec + R"(
{{- template "tidy" . }}
)";
}

const std::string goModuleManifestTemplate = moduleTemplate("module", "Module", "Module", "");
// `replaceVersion` is written just for a directive that names an old version, which tells `replace
// A v1.0.0 => B v1.1.0` from `replace A => B v1.1.0`.
const std::string goReplaceModuleManifestTemplate =
    moduleTemplate("replaced module", "NewPathModule", "OldPathModule", R"(
      replace: true
{{- if .OldVersionModule }}
      replaceVersion: "{{ .OldVersionModule }}"
{{- end }})");

// `Module` is what the vulnerability source is asked about and `TargetModule` what the target
// looks for in go.mod. They differ for a replaced module, where the first is the new path and the
// second the required one.
constexpr const char* goModuleSecurityManifestTemplate =
    R"(name: "deps(go): bump {{ if .Replace }}replaced {{ end }}module {{ .Module }} to {{ .SourceFixed }}"
{{- if .ActionID }}
actions:
  "{{ .ActionID }}":
    title: "deps(go): bump {{ if .Replace }}replaced {{ end }}module {{ .Module }} to {{ .SourceFixed }}"
{{- end }}
sources:
  fixed:
    name: "Get lowest golang module {{ .Module }} version without known vulnerabilities"
    kind: vulnerability/osv
    spec:
      ecosystem: "Go"
      name: "{{ .Module }}"
      version: "{{ .Version }}"
{{- template "vulnerabilityoptions" . }}
targets:
  module:
    name: "deps(go): bump module {{ .Module }} to {{ .SourceFixed }}"
    kind: golang/gomod
{{- if .ScmID }}
    scmid: "{{ .ScmID }}"
{{- end }}
    sourceid: fixed
    spec:
      file: "{{ .GoModFile }}"
      module: "{{ .TargetModule }}"
{{- if .Replace }}
      replace: true
{{- if .ReplaceVersion }}
      replaceVersion: "{{ .ReplaceVersion }}"
{{- end }}
{{- end }}
{{- template "tidy" . }}
)";

using common::dq;

// Puts the shared `define` blocks in front of the manifest text, because its `template` calls must
// find them in the same parse. A failure is logged here and also returned, so that the caller can
// skip the item.
Result<std::string> render(const char* manifestText, const Value& params) {
  const std::string text =
      std::string(crawler::kVulnerabilityOptionsTemplate) + ageTemplate + goTidyTemplate + manifestText;
  auto out = crawler::Render(text, params);
  if (!out) {
    log::Debugf("%s", out.error().message());
    return fail(out.error());
  }
  return out;
}

// The map is walked in the sort order of its keys, not in the order of the configuration: for the
// module `a/b`, the key `a.*` is tried before `a/b` and decides. An expression that doesn't
// compile ends the search without a match, even if a later key would have fitted.
bool matchModules(const std::map<std::string, std::string>& modules, const std::string& module,
                  const std::string& version) {
  for (const auto& [expr, constraint] : modules) {
    auto re = regexp::Regexp::Compile(expr);
    if (!re) {
      log::Debugf("%q - %s", expr, re.error().message());
      return false;
    }
    if (!re->MatchString(module)) continue;
    // An empty constraint accepts the module whatever its version.
    if (constraint.empty()) return true;
    // The first matching key decides, with the constraint check every crawler shares.
    return crawler::MatchNameVersion({{module, constraint}}, module, version);
  }
  return false;
}

// A missing go version, or a version or constraint that can't be parsed, counts as no match and
// doesn't stop discovery.
bool matchGoVersion(const std::string& constraint, const std::string& goVersion) {
  if (goVersion.empty()) return false;
  auto v = semver::Version::Parse(goVersion);
  if (!v) {
    log::Errorf("%s", v.error().message());
    return false;
  }
  auto c = semver::Constraints::Parse(constraint);
  if (!c) {
    log::Errorf("%s", c.error().message());
    return false;
  }
  return c->Check(*v);
}

}  // namespace

// The table is built on first use and then shared by reference. A new field must also be handled
// in isMatchingRules and counted in Validate; otherwise it would have no effect on matching, and a
// rule that sets nothing else would be refused.
const record::Fields<MatchingRule>& MatchingRule::fields() {
  using record::field;
  using R = MatchingRule;
  static const record::Fields<R> f = common::RuleFields<R>(
      "the path of the go.mod file",
      {
          common::ConstraintsField<R>("Modules", &R::Modules, "regular expression searched in the module path"),
          field("GoVersion", &R::GoVersion).doc("version constraint on the go directive of the file").omitEmpty(),
          field("Replace", &R::Replace).doc("whether the module must be a replaced one").omitEmpty(),
      });
  return f;
}

// The two switches are optional, and New reads an absent one as false.
const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  static const record::Fields<S> f{
      common::RootDirField<S>(),
      field("OnlyGoVersion", &S::OnlyGoVersion).doc("make only Go version manifests").omitEmpty(),
      field("OnlyGoModule", &S::OnlyGoModule).doc("make no Go version manifest").omitEmpty(),
      common::IgnoreField<S>("items"),
      common::OnlyField<S>("items"),
      common::VersionFilterField<S>(),
      common::AgeField<S>(),
      common::VulnerabilityField<S>("move requirements to the lowest version without known vulnerabilities instead"),
  };
  return f;
}

Status MatchingRules::Validate() const {
  // The lambda picks out a rule with no field set. `Replace` is tested for presence, not for its
  // value, so a rule holding just `replace: false` is accepted.
  return common::RequireFields(*this, "path, modules, goversion, or replace", [](const auto& r) {
    return r.Path.empty() && r.Modules.empty() && r.GoVersion.empty() && !r.Replace.has_value();
  });
}

// One matching rule is enough, and an empty list matches nothing. Conditions are added just for
// the fields a rule sets, so an unset field makes no demand.
bool MatchingRules::isMatchingRules(const std::string& rootDir, const std::string& relPath,
                                    const std::string& goVersion, const std::string& module, const std::string& version,
                                    bool replaced) const {
  for (const auto& rule : *this) {
    crawler::RuleCheck check;
    // There are three states: unset accepts both sorts, true wants a replaced module and false
    // wants one that is not.
    if (rule.Replace.has_value()) check.add(*rule.Replace == replaced);
    if (!rule.Path.empty()) check.add(crawler::MatchPath(rootDir, relPath, rule.Path));
    // The Go version manifest asks with an empty module name, and then the module expressions are
    // left out of the check.
    if (!rule.Modules.empty() && !module.empty()) check.add(matchModules(rule.Modules, module, version));
    if (!rule.GoVersion.empty()) check.add(matchGoVersion(rule.GoVersion, goVersion));
    if (check.matches()) return true;
  }
  return false;
}

// True when each rule names a Go version and no module, which discoverFile takes as a wish for no
// routine module manifests. A rule with just a path makes it false, and so does an empty list,
// which restricts nothing.
bool MatchingRules::isGoVersionOnly() const {
  if (empty()) return false;
  for (const auto& r : *this)
    if (r.GoVersion.empty() || !r.Modules.empty()) return false;
  return true;
}

// Mirrors isGoVersionOnly: true makes discoverFile stop before the Go version manifest. A rule
// that sets both fields makes both methods false, so both sorts of manifest are tried.
bool MatchingRules::isGoModuleOnly() const {
  if (empty()) return false;
  for (const auto& r : *this)
    if (r.Modules.empty() || !r.GoVersion.empty()) return false;
  return true;
}

// New calls this before it builds the crawler, so a contradictory configuration fails at creation
// and not during discovery. The version of a security manifest comes from the vulnerability
// source, which leaves nothing for an age window or a version filter to choose.
Status Spec::validateVulnerability() const {
  if (!Vulnerability) return {};
  if (auto st = utils::vulnerability::Validate(*Vulnerability); !st)
    return fail(errorf("invalid vulnerability spec: %w", st.error()));
  if (!Age.IsZero())
    return fail("age can't be combined with vulnerability, use a separate manifest for routine updates");
  if (!VersionFilter.IsZero())
    return fail(
        "versionfilter can't be combined with vulnerability, the version is the lowest one without known "
        "vulnerabilities");
  // Only rules that name just Go versions count the same as the switch here, as they do in
  // discoverFile.
  if (OnlyGoVersion.value_or(false) || Only.isGoVersionOnly())
    return fail("onlygoversion can't be combined with vulnerability, Go version security updates are not supported");
  return {};
}

Result<std::unique_ptr<Golang>> Golang::New(const Value& options, const std::string& rootDir, const std::string& scmID,
                                            const std::string& actionID) {
  auto spec = common::DecodeSpec<Spec>(options);
  if (!spec) return fail(spec.error());
  if (auto st = spec->validateVulnerability(); !st) return fail(st.error());
  std::unique_ptr<Golang> g(new Golang());
  g->onlyGoModule_ = spec->OnlyGoModule.value_or(false);
  g->onlyGoVersion_ = spec->OnlyGoVersion.value_or(false);
  // Reads fields of `spec`, so it has to come before the spec is moved into the crawler below.
  g->root_ = common::SettleRoot(spec->RootDir, spec->VersionFilter, rootDir, scmID, actionID);
  if (g->root_.rootDir.empty()) {
    // An empty crawler: its walk of the empty directory fails at discovery.
    log::Errorf("%s", crawler::ErrNoWorkingDirectory.message());
    std::unique_ptr<Golang> empty(new Golang());
    return empty;
  }
  g->spec_ = std::move(*spec);
  return g;
}

Result<std::vector<std::string>> searchGoModFiles(const std::string& directory) {
  log::Debugf("Looking for Go mod file(s) in %q", directory);
  std::vector<std::string> found;
  // The error handed to the visitor is dropped and success is returned, so an entry that can't be
  // read doesn't make the visitor end the search. The null test covers a call without an entry.
  auto visit = [&](const std::string& path, const fs::DirEntry* entry, const Error&) -> Status {
    if (entry != nullptr && !entry->IsDir() && entry->name == "go.mod") found.push_back(path);
    return {};
  };
  if (auto st = core::pipeline::autodiscovery::fswalk::WalkDir(directory, visit); !st) return fail(st.error());
  return found;
}

bool isPseudoVersion(const std::string& version) { return gomod::IsPseudoVersion(version); }

bool isGolangInstalled() { return crawler::ProbeTool({"go", "version"}); }

// Gathers three views of the file: the direct requirements, the replace directives that don't
// point to a local path, and for required modules the one directive that applies. Routine
// manifests use the first two views, security manifests the first and the third.
Result<goModContent> getGoModContent(const std::string& path) {
  auto text = core::pipeline::autodiscovery::fswalk::ReadFile(path);
  if (!text) return fail(text.error());
  auto file = gomod::Parse(path, *text);
  if (!file) return fail(file.error());
  goModContent c;
  c.goVersion = file->Go;
  c.hasGo = file->HasGo;
  // Indirect requirements are left out; the go command derives them from the direct ones. This
  // loop must finish before the replace directives are read, because choosing among those needs
  // the required version.
  for (const auto& r : file->Requires)
    if (!r.Indirect) c.requirements[r.Path] = r.Version;
  std::map<std::string, bool> versioned;
  for (const auto& r : file->Replaces) {
    Replace rep{r.OldPath, r.OldVersion, r.NewPath, r.NewVersion, false};
    // A local path has no version to look up, so it gets no routine manifest. It can still enter
    // `replaceMap` below, which tells the security pass to leave the module alone.
    if (!rep.isLocal()) c.replaces.push_back(rep);
    if (!rep.OldVersion.empty()) versioned[rep.OldPath] = true;
    auto req = c.requirements.find(rep.OldPath);
    if (req == c.requirements.end()) continue;
    // The exact version wins over a version-less directive, in either order;
    // of several version-less ones the first counts.
    if (rep.OldVersion == req->second)
      c.replaceMap[rep.OldPath] = rep;
    else if (rep.OldVersion.empty() && !c.replaceMap.contains(rep.OldPath))
      c.replaceMap[rep.OldPath] = rep;
  }
  // Done last because a directive with a version may follow the one without. Say A is required at
  // v1.2.0: `replace A => B v1.5.0` applies, and `replace A v1.1.0 => C v1.1.0` beside it makes it
  // ambiguous. Had the second named v1.2.0, it would have been chosen and not marked.
  for (auto& [oldPath, rep] : c.replaceMap) rep.Ambiguous = rep.OldVersion.empty() && versioned[oldPath];
  return c;
}

Result<std::pair<std::string, std::string>> Golang::moduleVersionPattern(const std::string& version) const {
  // A pseudo-version carries a timestamp and a commit after a hyphen, which makes it a prerelease
  // in semver terms. Ordinary ranges leave prereleases out, so this path builds a pattern that
  // accepts them.
  if (isPseudoVersion(version) && root_.versionFilter.Kind == "semver") {
    auto p = root_.versionFilter.GreaterThanPatternAllowingDowngrade(version);
    if (!p) return fail(p.error());
    std::string pattern = *p;
    // Replaces the pattern computed above. For a version with major `v1`, dropping the `v` gives
    // `>1`; a pseudo-version has a major part, so there is a first character to drop.
    if (root_.versionFilter.Pattern == "majoronly") pattern = ">" + gomod::Major(version).substr(1);
    return std::pair{root_.versionFilter.Kind, core::versionfilter::BoundPatternAcceptingPrereleases(pattern, version)};
  }
  auto p = spec_.Age.GreaterThanPattern(root_.versionFilter, version);
  if (!p) return fail(p.error());
  return std::pair{root_.versionFilter.Kind, *p};
}

Result<std::string> getGolangVersionManifest(const Value& params) { return render(goManifestTemplate, params); }
Result<std::string> getGolangModuleManifest(const Value& params) {
  return render(goModuleManifestTemplate.c_str(), params);
}
Result<std::string> getGolangReplaceModuleManifest(const Value& params) {
  return render(goReplaceModuleManifestTemplate.c_str(), params);
}
Result<std::string> getGolangModuleSecurityManifest(const Value& params) {
  return render(goModuleSecurityManifestTemplate, params);
}

// Fills what the templates share, with text escaped for double-quoted YAML. `VersionFilterPattern`
// is missing on purpose: it depends on the version at hand, so the routine callers add it after
// this call, and the module loops also set the filter kind again.
Value Golang::commonParams(const std::string& relPath, const std::string& workDir, bool tidy) const {
  Value p = Value::object();
  p["ActionID"] = dq(root_.actionID);
  p["ScmID"] = dq(root_.scmID);
  p["GoModFile"] = dq(crawler::TargetPath(spec_.RootDir, root_.rootDir, relPath));
  p["WorkDir"] = dq(crawler::TargetPath(spec_.RootDir, root_.rootDir, workDir));
  p["GoModTidyEnabled"] = tidy;
  p["TidyCommand"] = crawler::InDoubleQuotes(crawler::OutsideDryRun("go mod tidy"));
  p["VersionFilterKind"] = dq(root_.versionFilter.Kind);
  p["VersionFilterRegex"] = dq(root_.versionFilter.Regex);
  p["Age"] = Value::object({{"Minimum", dq(spec_.Age.Minimum)}, {"Maximum", dq(spec_.Age.Maximum)}});
  // The call holds double quotes of its own, which would end the YAML scalar early if they were
  // not escaped.
  p["SourceGo"] = crawler::InDoubleQuotes("{{ source \"go\" }}");
  p["SourceModule"] = crawler::InDoubleQuotes("{{ source \"module\" }}");
  p["SourceFixed"] = crawler::InDoubleQuotes("{{ source \"fixed\" }}");
  return p;
}

// Ignore rules win over only rules, and an empty only list lets everything through. The routine
// pass names a replace directive by its new path and version, while the security pass asks with
// the required ones.
bool Golang::skipped(const std::string& relPath, const std::string& goVersion, const std::string& module,
                     const std::string& version, bool replaced) const {
  if (!spec_.Ignore.empty() &&
      spec_.Ignore.isMatchingRules(root_.rootDir, relPath, goVersion, module, version, replaced)) {
    log::Debugf("Ignoring module %q from file %q, as matching ignore rule(s)\n", module, relPath);
    return true;
  }
  if (!spec_.Only.empty() &&
      !spec_.Only.isMatchingRules(root_.rootDir, relPath, goVersion, module, version, replaced)) {
    log::Debugf("Ignoring module %q from %q, as not matching only rule(s)\n", module, relPath);
    return true;
  }
  return false;
}

// Appends to `manifests` and reports trouble just by logging, so what was added earlier stays when
// a later step gives up.
void Golang::discoverFile(const std::string& path, std::vector<std::string>& manifests) const {
  log::Debugf("parsing file %q", path);
  auto rel = crawler::RelativePath(root_.rootDir, path);
  if (!rel) {
    log::Debugf("%s", rel.error().message());
    return;
  }
  auto workDir = crawler::RelativePath(root_.rootDir, fs::Dir(path));
  if (!workDir) {
    log::Debugf("%s", workDir.error().message());
    return;
  }
  bool tidy = false;
  const std::string goSum = fs::Join(fs::Dir(path), "go.sum");
  // The go tool is probed just when a go.sum lies beside the file. If the tool is missing, the
  // module manifests are still made, without their tidy target.
  if (fs::Exists(goSum)) {
    tidy = isGolangInstalled();
    if (!tidy)
      log::Warningf("File %q detected but not Golang so we can't run go mod tidy if %s is modified", goSum, path);
  }
  auto content = getGoModContent(path);
  if (!content) {
    log::Debugf("%s", content.error().message());
    return;
  }
  const bool security = spec_.Vulnerability.has_value();
  // The security branch below doesn't consult this flag; New has already refused that combination.
  const bool noModules = spec_.Only.isGoVersionOnly() || onlyGoVersion_;

  if (security) {
    // The map is sorted by module path, so the manifests of a file come out in a stable order.
    for (const auto& [module, version] : content->requirements) {
      auto r = content->replaceMap.find(module);
      const bool replaced = r != content->replaceMap.end();
      if (skipped(*rel, content->goVersion, module, version, replaced)) continue;
      Value p = commonParams(*rel, *workDir, tidy);
      std::string name = module;
      // These values fit a module that is not replaced, and the block below overwrites them for
      // one that is. The template reads the replace fields in both cases, so they need a value
      // here.
      p["Module"] = dq(module);
      p["Version"] = dq(version);
      p["TargetModule"] = dq(module);
      p["Replace"] = false;
      p["ReplaceVersion"] = "";
      if (replaced) {
        const Replace& rep = r->second;
        // The build takes the module from a local folder, so a newer required version would not
        // reach it.
        if (rep.isLocal()) {
          log::Debugf("skipping golang module %q security manifest as it's replaced by the local path %q in %q", module,
                      rep.NewPath, *rel);
          continue;
        }
        if (rep.Ambiguous) {
          log::Warningf(
              "skipping golang module %q security manifest as its replace directive without version can't be "
              "updated while another one with a version exists in %q",
              module, *rel);
          continue;
        }
        name = rep.NewPath;
        // The build uses the replacement, so its path and version are the ones to look up.
        // `TargetModule` keeps the required path, under which the directive stands in go.mod.
        p["Module"] = dq(rep.NewPath);
        p["Version"] = dq(rep.NewVersion);
        p["Replace"] = true;
        p["ReplaceVersion"] = dq(rep.OldVersion);
      }
      p["Vulnerability"] = crawler::VulnerabilityParams(*spec_.Vulnerability);
      auto m = getGolangModuleSecurityManifest(p);
      if (!m) {
        log::Debugf("skipping golang module %q security manifest due to: %s", name, m.error().message());
        continue;
      }
      manifests.push_back(std::move(*m));
    }
  } else if (!noModules) {
    for (const auto& [module, version] : content->requirements) {
      // The replaced flag is false here even for a module that has a replace directive, since the
      // requirement and the directive get manifests of their own. A rule with `replace: true`
      // therefore picks out the directives of the loop below.
      if (skipped(*rel, content->goVersion, module, version, false)) continue;
      auto kp = moduleVersionPattern(version);
      if (!kp) {
        log::Debugf("skipping golang module %q due to: %s", module, kp.error().message());
        continue;
      }
      Value p = commonParams(*rel, *workDir, tidy);
      p["Module"] = dq(module);
      p["VersionFilterKind"] = dq(kp->first);
      p["VersionFilterPattern"] = dq(kp->second);
      auto m = getGolangModuleManifest(p);
      if (!m) {
        log::Debugf("skipping golang module %q module due to: %s", module, m.error().message());
        continue;
      }
      manifests.push_back(std::move(*m));
    }
    for (const auto& rep : content->replaces) {
      // The rules see the new path and version, so a rule about a replacement has to name the new
      // path. Directives for modules that are not direct requirements take part here too.
      if (skipped(*rel, content->goVersion, rep.NewPath, rep.NewVersion, true)) continue;
      auto kp = moduleVersionPattern(rep.NewVersion);
      if (!kp) {
        log::Debugf("skipping golang module %q due to: %s", rep.NewPath, kp.error().message());
        continue;
      }
      Value p = commonParams(*rel, *workDir, tidy);
      p["OldPathModule"] = dq(rep.OldPath);
      p["OldVersionModule"] = dq(rep.OldVersion);
      p["NewPathModule"] = dq(rep.NewPath);
      p["VersionFilterKind"] = dq(kp->first);
      p["VersionFilterPattern"] = dq(kp->second);
      auto m = getGolangReplaceModuleManifest(p);
      if (!m) {
        log::Debugf("skipping golang module %q module due to: %s", rep.NewPath, m.error().message());
        continue;
      }
      manifests.push_back(std::move(*m));
    }
  }

  // The Go version manifest.
  if (spec_.Only.isGoModuleOnly() || onlyGoModule_) return;
  // Reached after the security manifests have been added, so returning here keeps them and leaves
  // out just the Go version.
  if (security) {
    log::Debugf("Ignoring golang version update from file %q, as Go version security updates are not supported", *rel);
    return;
  }
  if (!content->hasGo) {
    log::Debugf("no go directive in %q, so no Go version update", *rel);
    return;
  }
  if (!spec_.Ignore.empty() && spec_.Ignore.isMatchingRules(root_.rootDir, *rel, content->goVersion, "", "", false)) {
    log::Debugf("Ignoring golang version update from file %q, as matching ignore rule(s)\n", *rel);
    return;
  }
  if (!spec_.Only.empty() && !spec_.Only.isMatchingRules(root_.rootDir, *rel, content->goVersion, "", "", false)) {
    log::Debugf("Ignoring golang version update from %q, as not matching only rule(s)\n", *rel);
    return;
  }
  // The go directive holds a release number and no pseudo-version, so the age-aware pattern is
  // used directly, without the detour of moduleVersionPattern. The filter kind set by commonParams
  // stays in force.
  auto pattern = spec_.Age.GreaterThanPattern(root_.versionFilter, content->goVersion);
  if (!pattern) {
    log::Debugf("%s", pattern.error().message());
    return;
  }
  // Tidy is passed as false because the Go version template has no tidy target to switch on.
  Value p = commonParams(*rel, *workDir, false);
  p["VersionFilterPattern"] = dq(*pattern);
  auto m = getGolangVersionManifest(p);
  if (!m) {
    log::Debugf("skipping golang version manifest due to previous error");
    return;
  }
  manifests.push_back(std::move(*m));
}

// A failed walk is the one error that reaches the caller. Trouble inside a single file is logged
// by discoverFile and leaves the manifests of the other files in place, so the result may be an
// empty list without an error.
Result<std::vector<std::string>> Golang::DiscoverManifests() {
  log::Heading("Golang");
  auto files = searchGoModFiles(crawler::SearchDir(root_.rootDir, spec_.RootDir));
  if (!files) return fail(files.error());
  std::vector<std::string> manifests;
  for (const auto& file : *files) discoverFile(file, manifests);
  log::Infof("%v manifests identified", manifests.size());
  return manifests;
}

}  // namespace korvatine::plugins::autodiscovery::golang
