/*
 * Finds pom.xml files below a root and turns dependencies, managed dependencies and the parent POM
 * into update manifests. DiscoverManifests runs three passes over the same tree; each reads the
 * POMs, passes over items it can't follow, filters the rest by the ignore and only rules, fills a
 * template record and has renderManifest produce the text. The options decide between two
 * templates: a routine one that follows new versions, and a security one that looks for the lowest
 * version without known vulnerabilities. Crawled text is escaped before it enters the record,
 * because the templates place it inside quoted YAML scalars. A problem with one file or item is
 * logged and skipped, while a failed directory walk ends the run with an error.
 */
#include "pkg/plugins/autodiscovery/maven/maven.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/semver/semver.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/fswalk.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::maven {

namespace log = ::korvatine::core::log;
namespace crawler = utils::crawler;

namespace {

// Every text reaches the templates already escaped for the single-quoted
// scalar it lands in (double-quoted where the template says so); keys, which
// the run never renders and which may not span lines, are double-quoted.
const std::string manifestHead = common::ManifestHeadTemplate(R"("{{ .SourceIDKey }}")");

// The check that the element the crawl read still holds what was read:
// the fields Condition<prefix>, ...Name, ...Path and ...Value.
std::string xmlCondition(const std::string& prefix) {
  // The prefix is pasted into the field names, so `ArtifactID` reads .ConditionArtifactID,
  // .ConditionArtifactIDName and so on; baseParams and the passes must fill fields with exactly
  // these names. The text starts with a line break and an indented key, so it has to follow an
  // already open `conditions:` mapping.
  return R"(
  '{{ .Condition)" + prefix + R"( }}':
    name: '{{ .Condition)" + prefix + R"(Name }}'
    kind: 'xml')" + common::kScm + R"(
    spec:
      file: '{{ .File }}'
      path: '{{ .Condition)" + prefix + R"(Path }}'
      value: '{{ .Condition)" + prefix + R"(Value }}'
    disablesourceinput: true)";
}

// Closes both manifests. The two conditions tie the position in the path to the artifact that was
// read: if entries of the POM move, `dependency[3]` may be another artifact, and the target must
// not write to it. `targets:` ends the conditions mapping, so further conditions have to come
// before this piece.
const std::string xmlConditionsAndTarget = xmlCondition("ArtifactID") + xmlCondition("GroupID") + R"(
targets:
  "{{ .TargetIDKey }}":
    name: '{{ .TargetName }}'
    kind: 'xml')" + common::kScm + R"(
    spec:
      file: '{{ .File }}'
      path: '{{ .TargetXMLPath }}'
    sourceid: '{{ .SourceID }}'
)";

// Continues the source that manifestHead opened and then opens `conditions:`, which
// xmlConditionsAndTarget goes on filling. The age condition appears when renderManifest has set
// ConditionAge.Maximum; with the empty object from baseParams it is left out, and the two XML
// conditions still follow.
const std::string routineBody = R"(    kind: '{{ .SourceKind }}'
    spec:
      artifactid: '{{ .SourceArtifactID }}'
      groupid: '{{ .SourceGroupID }}'
{{- template "repositories" . }})" + common::VersionFilterTemplate("Source") + common::kSourceAgeTemplate + R"(
conditions:
{{- if .ConditionAge.Maximum }}
  'currentversionage':
    name: "{{ .ConditionAgeName }}"
    kind: 'maven'
    disablesourceinput: true
    failwhen: true
    spec:
      artifactid: '{{ .SourceArtifactID }}'
      groupid: '{{ .SourceGroupID }}'
{{- template "repositories" . }}
      version: "{{ .CurrentVersionDQ }}"
      age:
        maximum: '{{ .ConditionAge.Maximum }}'
{{- end }})";

// Used twice in routineBody, once for the source and once for the age condition, so both ask the
// same repositories. Without repositories the key is left out entirely instead of being written as
// an empty list.
constexpr const char* repositoriesBlock = R"(
{{- define "repositories" }}
{{- if .SourceRepositories }}
      repositories:
{{- range .SourceRepositories }}
        - '{{ . }}'
{{- end }}
{{- end }}
{{- end }})";

// The `currentversion` condition reads the same path the target writes, so a manifest whose
// version has meanwhile changed in the POM is caught there. When the version came from a property,
// that path is the property element and not the dependency. The values inside `osv` stand in
// double quotes and therefore use the DQ fields.
const std::string securityBody = common::VulnerableTemplate(R"("{{ .VulnerableName }}")") + R"(
  'currentversion':
    name: "{{ .CurrentVersionName }}"
    kind: 'xml'
{{- if .ScmID }}
    scmid: '{{ .ScmID }}'
{{- end }}
    disablesourceinput: true
    spec:
      file: '{{ .File }}'
      path: '{{ .TargetXMLPath }}'
      value: "{{ .CurrentVersionDQ }}"
{{- define "osv" }}
      ecosystem: "Maven"
      name: "{{ .SourceGroupIDDQ }}:{{ .SourceArtifactIDDQ }}"
      version: "{{ .CurrentVersionDQ }}"
{{- template "vulnerabilityoptions" . }}
{{- end }})";

// The order of the pieces is the order of the YAML: head and source, open conditions, remaining
// conditions, target. The template is built on first use and then shared by all manifests.
const crawler::ManifestTemplate& routineManifestTmpl() {
  static const crawler::ManifestTemplate t(std::string(manifestHead) + routineBody + xmlConditionsAndTarget +
                                           repositoriesBlock);
  return t;
}
// The vulnerability options go in front because the `osv` block refers to them by name. The
// repositories block is not added, as securityBody doesn't refer to it.
const crawler::ManifestTemplate& securityManifestTmpl() {
  static const crawler::ManifestTemplate t(std::string(crawler::kVulnerabilityOptionsTemplate) + manifestHead +
                                           securityBody + xmlConditionsAndTarget);
  return t;
}

// Matches a reference anywhere in the text, so `1.${minor}` counts as well as `${version}`. It
// decides what is skipped, whereas propertyNameRegex decides what can be resolved.
const regexp::Regexp& propertyRegex() {
  static const auto re = regexp::Regexp::MustCompile(R"(\$\{.*\})");
  return re;
}
// Matches when the whole text is one reference: `${jackson.version}` captures `jackson.version`,
// while `1.${minor}` and `${a}${b}` don't match. Those mixed forms have no single property element
// that a target could overwrite.
const regexp::Regexp& propertyNameRegex() {
  static const auto re = regexp::Regexp::MustCompile(R"(^\$\{([^${}]+)\}$)");
  return re;
}

// Crawled and configured texts go into the quoted scalars of the templates.
using common::dq;
using common::sq;

// One of these characters is enough: `[1.0,2.0)` is a range, and so is the hard requirement
// `[1.0]`. A plain `1.0` is not.
bool isVersionRange(const std::string& v) { return v.find_first_of("[](),") != std::string::npos; }

// The element paths a POM is read with, compiled once.
const xml::ElementPath& compiled(const char* path) {
  // The paths are literals, so a failed compile is a programming error and value() is used without
  // a check. at() throws for a path that is not in this list, so a new caller's path must be added
  // here too.
  static const std::map<std::string, xml::ElementPath> paths = [] {
    std::map<std::string, xml::ElementPath> m;
    for (const char* p : {"//project/dependencies", "//project/dependencyManagement/dependencies", "//project/parent",
                          "//project/properties"})
      m.emplace(p, xml::ElementPath::Compile(p).value());
    return m;
  }();
  return paths.at(path);
}

// The text of the first child element named `name` ("" when none).
std::string childText(const xml::DocElement& e, std::string_view name) {
  // Looks at direct children, so an artifactId nested in a dependency's `exclusions` is not
  // mistaken for its own. A missing element and an empty one both give "", which callers treat
  // alike.
  for (const auto& n : e.children)
    if (n.kind == xml::Node::Kind::Element && n.element->name == name) return xml::elemText(*n.element);
  return "";
}

// Null is accepted so that the result of Find can be passed straight in when a POM lacks the
// section. The pointers refer into the document, which must outlive them. Text and comments are
// left out, but the order is kept, since callers turn the position into an XML path index.
std::vector<const xml::DocElement*> childElements(const xml::DocElement* e) {
  std::vector<const xml::DocElement*> out;
  if (e == nullptr) return out;
  for (const auto& n : e->children)
    if (n.kind == xml::Node::Kind::Element) out.push_back(n.element.get());
  return out;
}

}  // namespace

// ------------------------------------------------------------ records

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using record::field;
  using R = MatchingRule;
  // Group identifiers are a plain list compared for equality, while artifact identifiers can carry
  // a constraint that is matched together with the version.
  static const record::Fields<R> f = common::RuleFields<R>(
      "the path of the pom.xml file",
      {
          field("GroupIDs", &R::GroupIDs).doc("group identifiers to match").omitEmpty(),
          common::ConstraintsField<R>("ArtifactIDs", &R::ArtifactIDs, "artifact identifier"),
      });
  return f;
}

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  // Age and vulnerability can both be decoded from the options, but they don't combine; Maven::New
  // refuses the pair, as the record itself doesn't.
  static const record::Fields<S> f = common::SpecFields<S>(
      {.items = "dependencies",
       .versionFilter = "version filter of the generated sources (default: the latest release)"},
      {
          common::AgeField<S>(),
          common::VulnerabilityField<S>(),
      });
  return f;
}

Status MatchingRules::Validate() const {
  // Such a rule would add no check in isMatchingRules, so it could not say what it is meant to
  // select.
  return common::RequireFields(*this, "path, groupids, or artifactids", [](const auto& r) {
    return r.Path.empty() && r.GroupIDs.empty() && r.ArtifactIDs.empty();
  });
}

// The rules are alternatives and the first match decides. Within a rule, a field left empty adds
// no check. An empty list gives false, which is why selected() asks for empty() first: without
// that, a missing `only` list would reject everything.
bool MatchingRules::isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& group,
                                    const std::string& artifact, const std::string& version) const {
  for (const auto& rule : *this) {
    crawler::RuleCheck c;
    if (!rule.Path.empty()) c.add(crawler::MatchPath(rootDir, relPath, rule.Path));
    if (!rule.GroupIDs.empty())
      c.add(std::find(rule.GroupIDs.begin(), rule.GroupIDs.end(), group) != rule.GroupIDs.end());
    if (!rule.ArtifactIDs.empty()) c.add(crawler::MatchNameVersion(rule.ArtifactIDs, artifact, version));
    if (c.matches()) return true;
  }
  return false;
}

// ------------------------------------------------------------ reading POMs

bool hasTemplateSyntax(const std::vector<std::string>& texts) {
  // One half of a brace pair is enough, so `a}}` is caught too. Item names end up in a target name
  // that is rendered later as a template, where stray braces would be read as part of an
  // expression.
  for (const auto& t : texts)
    if (t.find("{{") != std::string::npos || t.find("}}") != std::string::npos) return true;
  return false;
}

Result<std::vector<std::string>> searchPomFiles(const std::string& directory) {
  log::Debugf("Looking for Maven pom.xml files in %q", directory);
  std::vector<std::string> found;
  // The callback ignores the error it is given and returns success, so a single unreadable entry
  // doesn't stop the walk. The entry can be null in that case and is tested first. The base name
  // must be exactly `pom.xml`.
  auto st = core::pipeline::autodiscovery::fswalk::WalkDir(directory, [&](const std::string& path, const fs::DirEntry* entry,
                                                  const Error&) -> Status {
    if (entry != nullptr && !entry->IsDir() && fs::Base(path) == "pom.xml") found.push_back(path);
    return {};
  });
  if (!st) return fail(st.error());
  return found;
}

std::vector<dependency> getDependenciesFromPom(const xml::Document& doc) {
  // Type and scope stay empty in this list. The order is that of the document, which
  // discoverDependencyManifests relies on when it numbers the entries.
  std::vector<dependency> out;
  for (const auto* e : childElements(compiled("//project/dependencies").Find(doc)))
    out.push_back({childText(*e, "groupId"), childText(*e, "artifactId"), childText(*e, "version"), "", ""});
  return out;
}

std::vector<dependency> getDependencyManagementsFromPom(const xml::Document& doc) {
  std::vector<dependency> out;
  // Type and scope are read here because a Maven BOM is a managed entry with type `pom` and scope
  // `import`.
  for (const auto* e : childElements(compiled("//project/dependencyManagement/dependencies").Find(doc)))
    out.push_back({childText(*e, "groupId"), childText(*e, "artifactId"), childText(*e, "version"),
                   childText(*e, "type"), childText(*e, "scope")});
  return out;
}

dependency getParentFromPom(const xml::Document& doc) {
  const xml::DocElement* p = compiled("//project/parent").Find(doc);
  // Without a parent all fields are empty, so the caller's test for an empty version covers this
  // case too.
  if (p == nullptr) return {};
  return {childText(*p, "groupId"), childText(*p, "artifactId"), childText(*p, "version"), "", ""};
}

std::map<std::string, std::string> getPropertiesFromPom(const xml::Document& doc) {
  std::map<std::string, std::string> out;
  // If a property is defined twice, emplace keeps the first value.
  for (const auto* e : childElements(compiled("//project/properties").Find(doc)))
    out.emplace(e->name, xml::elemText(*e));
  return out;
}

// ------------------------------------------------------------ crawler

Result<std::unique_ptr<Maven>> Maven::New(const Value& options, const std::string& rootDir, const std::string& scmID,
                                          const std::string& actionID) {
  auto spec = common::DecodeSpec<Spec>(options);
  if (!spec) return fail(spec.error());
  // The checks in this block keep renderManifest simple: its security branch reads neither the age
  // nor the version filter, so setting them would otherwise have no effect and give no message.
  if (spec->Vulnerability) {
    if (auto st = utils::vulnerability::Validate(*spec->Vulnerability); !st)
      return fail(errorf("invalid vulnerability spec: %w", st.error()));
    // An `age` block that sets nothing passes, since it asks for nothing.
    if (spec->Age && (!spec->Age->Minimum.empty() || !spec->Age->Maximum.empty() || spec->Age->AllowDowngrade))
      return fail("age can't be combined with vulnerability, use a separate manifest for routine updates");
    if (!spec->VersionFilter.IsZero())
      return fail(
          "versionfilter can't be combined with vulnerability, the version is the lowest one without known "
          "vulnerabilities");
  }
  if (spec->Age)
    if (auto st = spec->Age->Validate(); !st) return fail(errorf("wrong age spec: %w", st.error()));

  std::unique_ptr<Maven> m(new Maven());
  m->scmID_ = scmID;
  m->rootDir_ = crawler::RootDir(spec->RootDir, rootDir, m->scmID_);
  if (m->rootDir_.empty()) {
    // A crawler without a directory finds nothing; it is not an error here.
    log::Errorf("%s", crawler::ErrNoWorkingDirectory.message());
    return m;
  }
  m->actionID_ = actionID;
  // The default goes into versionFilter_ and not into the spec. renderManifest later tests
  // spec_.VersionFilter to learn whether a filter was configured, so the two must stay apart.
  if (spec->VersionFilter.IsZero()) {
    m->versionFilter_.Kind = "latest";
    m->versionFilter_.Pattern = "latest";
  } else {
    m->versionFilter_ = spec->VersionFilter;
  }
  // Moved last, because the lines above still read from spec.
  m->spec_ = std::move(*spec);
  return m;
}

// Manifests come out as dependencies, then managed dependencies, then parents, each group in the
// order its files were found. An error in one pass discards the results of the others.
Result<std::vector<std::string>> Maven::DiscoverManifests() {
  log::Heading("Maven");
  std::vector<std::string> all;
  // The kind selects the section to read and also appears in the manifest and condition names.
  for (const char* kind : {"dependency", "dependencyManagement"}) {
    auto found = discoverDependencyManifests(kind);
    if (!found) return fail(found.error());
    all.insert(all.end(), found->begin(), found->end());
  }
  auto parents = discoverParentPomDependencyManifests();
  if (!parents) return fail(parents.error());
  all.insert(all.end(), parents->begin(), parents->end());
  return all;
}

bool Maven::selected(const std::string& group, const std::string& artifact, const std::string& version,
                     const std::string& relPath) const {
  // Ignore rules come first, so an item matched by both lists is left out. The version handed in
  // is the resolved one when it came from a property.
  if (!spec_.Ignore.empty() && spec_.Ignore.isMatchingRules(rootDir_, relPath, group, artifact, version)) {
    log::Debugf("Ignoring %s.%s from %q, as matching ignore rule(s)\n", group, artifact, relPath);
    return false;
  }
  if (!spec_.Only.empty() && !spec_.Only.isMatchingRules(rootDir_, relPath, group, artifact, version)) {
    log::Debugf("Ignoring package %s.%s from %q, as not matching only rule(s)\n", group, artifact, relPath);
    return false;
  }
  return true;
}

namespace {

// One POM as every pass reads it.
struct pomFile {
  // Relative to the crawler's root; used in the log lines and for matching the path rules.
  std::string relPath;
  /// The file the targets edit.
  std::string targetFile;
  xml::Document doc;
  // What getMavenRepositoriesURL found for this POM; baseParams escapes each entry for the
  // template.
  std::vector<std::string> repositories;
};

// The files of one pass; `parentPass` logs the parsing line before checking the path.
Result<std::vector<pomFile>> readPomFiles(const std::string& specRootDir, const std::string& rootDir,
                                          const std::string& searchDir, bool parentPass) {
  // A file whose path, content or XML can't be handled is logged and left out of the result. A
  // failed search is the one error returned.
  auto files = searchPomFiles(searchDir);
  if (!files) return fail(files.error());
  std::vector<pomFile> out;
  for (const auto& path : *files) {
    auto rel = crawler::RelativePath(rootDir, path);
    // The relative path may have failed here, so an empty text is logged in its place and the
    // error itself follows below.
    if (parentPass) log::Debugf("parsing file %q", rel ? *rel : "");
    if (!rel) {
      log::Debugf("%s", rel.error().message());
      continue;
    }
    // The path is written into the manifest as the file to edit, so braces in it would be taken
    // for a template expression.
    if (hasTemplateSyntax({*rel})) {
      log::Warningf("Skipping %q as its path contains template syntax", *rel);
      continue;
    }
    if (!parentPass) log::Debugf("parsing file %q", *rel);
    auto content = core::pipeline::autodiscovery::fswalk::ReadFile(path);
    if (!content) {
      log::Debugf("%s", content.error().message());
      continue;
    }
    auto doc = xml::Read(*content);
    if (!doc) {
      log::Debugf("%s", doc.error().message());
      continue;
    }
    pomFile f{*rel, crawler::TargetPath(specRootDir, rootDir, *rel), std::move(*doc), {}};
    // The document has already been moved into the record, so f.doc has to be read here and no
    // longer doc.
    f.repositories = getMavenRepositoriesURL(path, f.doc, rootDir);
    out.push_back(std::move(f));
  }
  return out;
}

Value listValue(const std::vector<std::string>& items) {
  Value out = Value::array();
  for (const auto& i : items) out.push_back(i);
  return out;
}

// The template record of one item; names are given escaped already.
Value baseParams(const std::string& actionID, const std::string& scmID, const std::string& group,
                 const std::string& artifact, const pomFile& file) {
  // Group and artifact together identify the item: `org.slf4j` and `slf4j-api` give
  // `org.slf4j/slf4j-api`, which names the source and the target. The caller still has to add the
  // manifest, condition and source names, the condition paths and the target path before
  // rendering.
  const std::string x = group + "/" + artifact;
  Value p = Value::object();
  p["ActionID"] = sq(actionID);
  p["ConditionID"] = sq(x);
  // Unescaped, for the names built here.
  p["rawItem"] = x;
  // Fixed names are enough for the conditions, since a manifest deals with one item.
  p["ConditionGroupID"] = "groupid";
  p["ConditionGroupIDValue"] = sq(group);
  p["ConditionArtifactID"] = "artifactid";
  p["ConditionArtifactIDValue"] = sq(artifact);
  p["SourceID"] = sq(x);
  p["SourceIDKey"] = crawler::InDoubleQuotes(x);
  p["SourceKind"] = "maven";
  p["SourceGroupID"] = sq(group);
  p["SourceArtifactID"] = sq(artifact);
  p["SourceGroupIDDQ"] = dq(group);
  p["SourceArtifactIDDQ"] = dq(artifact);
  std::vector<std::string> repos;
  for (const auto& r : file.repositories) repos.push_back(sq(r));
  p["SourceRepositories"] = listValue(repos);
  p["TargetID"] = sq(x);
  p["TargetIDKey"] = crawler::InDoubleQuotes(x);
  // The source expression stays a template action: the pipeline fills it in. The item
  // itself holds no template syntax (such items are skipped).
  p["TargetName"] = crawler::InSingleQuotes(format("deps(maven): update %q to {{ source %q }}", x, x));
  p["File"] = sq(file.targetFile);
  p["ScmID"] = sq(scmID);
  // Empty objects stand in for options that are not in use, so that a lookup such as
  // .ConditionAge.Maximum finds an object with no such field. renderManifest replaces the ones
  // that apply.
  p["SourceAge"] = Value::object();
  p["ConditionAge"] = Value::object();
  p["Vulnerability"] = Value::object();
  return p;
}

// Kept in two forms: the escaped one goes into the template, and the raw one is formatted into the
// name of the `currentversion` condition, which is then escaped as a whole. Escaping it beforehand
// would escape it twice.
void setTargetPath(Value& p, const std::string& path) {
  p["TargetXMLPath"] = sq(path);
  p["rawTargetXMLPath"] = path;
}

}  // namespace

// Takes the record by value because it completes it for one of the two templates. The current
// version must already be resolved, as it goes into the checks and filter bounds as it stands.
Result<std::string> Maven::renderManifest(Value p, const std::string& currentVersion) const {
  if (spec_.Vulnerability) {
    const std::string x = p["rawItem"].get<std::string>();
    p["SourceName"] = sq(format("Get lowest Maven artifact %q version without known vulnerabilities", x));
    p["VulnerableName"] = dq(format("Test if Maven artifact %q version %s has known vulnerabilities", x, currentVersion));
    p["CurrentVersionName"] =
        dq(format("Test if %q still holds version %s", p["rawTargetXMLPath"].get<std::string>(), currentVersion));
    // The configured texts are escaped one by one, since each lands in its own double-quoted
    // scalar.
    Value v = Value::object();
    v["URL"] = dq(spec_.Vulnerability->URL);
    v["MinSeverity"] = dq(spec_.Vulnerability->MinSeverity);
    std::vector<std::string> ignore;
    for (const auto& i : spec_.Vulnerability->Ignore) ignore.push_back(dq(i));
    v["Ignore"] = listValue(ignore);
    p["Vulnerability"] = std::move(v);
    p["CurrentVersionDQ"] = dq(currentVersion);
    return securityManifestTmpl().Render(p);
  }

  // Routine update.
  const auto age = spec_.Age.value_or(core::age::AutodiscoverySpec{});
  // Without a configured filter the default pattern `latest` is used unchanged; the bounds below
  // apply to configured filters.
  std::string pattern = versionFilter_.Pattern;
  if (!spec_.VersionFilter.IsZero()) {
    auto bounded = age.GreaterThanPattern(versionFilter_, currentVersion);
    if (bounded) {
      pattern = *bounded;
    } else {
      log::Debugf("building version filter pattern: %s", bounded.error().message());
      // If no bounded pattern can be built, the manifest is still made with a wider one. With an
      // age limit and no downgrade allowed, `*` is bounded by the current version so that the
      // limit can't lead to an older release; otherwise plain `*` is used.
      pattern = (!age.Minimum.empty() || !age.Maximum.empty()) && !age.DowngradeAllowed()
                    ? core::versionfilter::BoundPattern("*", currentVersion)
                    : "*";
    }
  }
  p["SourceVersionFilterKind"] = sq(versionFilter_.Kind);
  p["SourceVersionFilterPattern"] = sq(pattern);
  p["SourceVersionFilterRegex"] = sq(versionFilter_.Regex);
  p["SourceAge"] = Value::object({{"Minimum", sq(age.Minimum)}, {"Maximum", sq(age.Maximum)}});
  // True when the configured kind is `semver` and the current version parses as such. With the
  // default kind `latest` it is false, whatever the version looks like.
  const bool semverCurrent = versionFilter_.Kind == "semver" && semver::Version::Parse(currentVersion).has_value();
  // Adds a check on the age of the current version when a minimum age is set, downgrades are not
  // allowed and the version can't be compared by semver. Versions ending in `-SNAPSHOT` get no
  // such check.
  if (!age.Minimum.empty() && !age.DowngradeAllowed() && !semverCurrent && !currentVersion.ends_with("-SNAPSHOT")) {
    p["CurrentVersionDQ"] = dq(currentVersion);
    // The minimum age asked of new versions becomes the `maximum` of the condition on the current
    // one, and this is the field the template tests before it writes the condition.
    p["ConditionAge"] = Value::object({{"Minimum", ""}, {"Maximum", sq(age.Minimum)}});
    p["ConditionAgeName"] = dq(format("Test if Maven artifact %q version %s is older than %s",
                                      p["rawItem"].get<std::string>(), currentVersion, age.Minimum));
  }
  return routineManifestTmpl().Render(p);
}

Result<std::vector<std::string>> Maven::discoverDependencyManifests(const std::string& kind) const {
  // The two kinds share this method and differ in the section read and in the start of the XML
  // paths. The path must name the same section the entries were read from, or the index would
  // point at something else.
  const bool managed = kind == "dependencyManagement";
  const std::string basePath = managed ? "/project/dependencyManagement" : "/project";
  auto files = readPomFiles(spec_.RootDir, rootDir_, crawler::SearchDir(rootDir_, spec_.RootDir), false);
  if (!files) return fail(files.error());
  std::vector<std::string> out;
  for (const auto& file : *files) {
    auto deps = managed ? getDependencyManagementsFromPom(file.doc) : getDependenciesFromPom(file.doc);
    if (deps.empty()) {
      log::Debugf("no maven %s found in %q\n", managed ? "dependencyManagements" : "dependencies", file.relPath);
      continue;
    }
    auto properties = getPropertiesFromPom(file.doc);
    for (size_t i = 0; i < deps.size(); ++i) {
      const auto& d = deps[i];
      std::string version = d.Version;
      // XML path positions start at 1, so the first entry, i = 0, gives
      // `/project/dependencies/dependency[1]/version`.
      std::string versionPath = format("%s/dependencies/dependency[%d]/version", basePath, i + 1);
      // A property is followed in vulnerability mode, where the check needs a concrete version.
      // With `${jackson.version}` defined as 2.15.0, the version becomes 2.15.0 and the path
      // `/project/properties/jackson.version`, so the target edits the property. A property that
      // this POM doesn't define leaves both unchanged.
      if (spec_.Vulnerability) {
        auto groups = propertyNameRegex().FindStringSubmatch(version);
        if (groups.size() == 2) {
          if (auto it = properties.find(groups[1]); it != properties.end()) {
            version = it->second;
            versionPath = "/project/properties/" + groups[1];
          }
        }
      }
      // Runs after the property lookup, so braces in a property's value are caught as well.
      if (hasTemplateSyntax({d.GroupID, d.ArtifactID, version})) {
        log::Warningf("Skipping dependency %q in %q as it contains template syntax", d.ArtifactID, file.relPath);
        continue;
      }
      // Catches references left unresolved, including a property whose value is itself a
      // reference, since the lookup goes one level deep. Without vulnerability mode this is where
      // all property versions end.
      if (propertyRegex().MatchString(version)) {
        if (spec_.Vulnerability)
          log::Warningf("Skipping dependency %q in %q as its vulnerabilities can't be checked: property %q isn't "
                        "defined in this pom.xml",
                        d.ArtifactID, file.relPath, version);
        else
          log::Infof("Skipping dependency %q in %q as it relies on property %q", d.ArtifactID, file.relPath, version);
        continue;
      }
      if (isVersionRange(version)) {
        log::Infof("Skipping dependency %q in %q as it relies on the version range %q", d.ArtifactID, file.relPath,
                   version);
        continue;
      }
      // Maven lets a dependency take its version from elsewhere, such as dependency management.
      // There is then no version element here to update, so it is passed over without a message.
      if (version.empty()) continue;
      if (!selected(d.GroupID, d.ArtifactID, version, file.relPath)) continue;
      // Comes after the rules, so a BOM that the user has already ignored causes no warning.
      if (spec_.Vulnerability && d.isBOM()) {
        log::Warningf("Skipping BOM %q in %q as OSV doesn't know about the versions it manages", d.ArtifactID,
                      file.relPath);
        continue;
      }
      const std::string x = d.GroupID + "/" + d.ArtifactID;
      Value p = baseParams(actionID_, scmID_, d.GroupID, d.ArtifactID, file);
      p["ManifestName"] = sq(format("Bump Maven %s %s", kind, x));
      p["ConditionGroupIDName"] = sq(format("Ensure %s groupId %q is specified", kind, d.GroupID));
      // Group and artifact are checked at the dependency itself, even when the version path below
      // points at a property.
      p["ConditionGroupIDPath"] = sq(format("%s/dependencies/dependency[%d]/groupId", basePath, i + 1));
      p["ConditionArtifactIDName"] = sq(format("Ensure %s artifactId %q is specified", kind, d.ArtifactID));
      p["ConditionArtifactIDPath"] = sq(format("%s/dependencies/dependency[%d]/artifactId", basePath, i + 1));
      p["SourceName"] = sq(format("Get latest Maven Artifact version %q", x));
      setTargetPath(p, versionPath);
      auto text = renderManifest(std::move(p), version);
      // A rendering failure costs this one item; the other dependencies of the file still get
      // their manifests.
      if (!text) {
        log::Errorf("%s", text.error().message());
        continue;
      }
      out.push_back(std::move(*text));
    }
  }
  return out;
}

// A POM has at most one parent, so the paths are fixed and each file gives at most one manifest.
Result<std::vector<std::string>> Maven::discoverParentPomDependencyManifests() const {
  auto files = readPomFiles(spec_.RootDir, rootDir_, crawler::SearchDir(rootDir_, spec_.RootDir), true);
  if (!files) return fail(files.error());
  std::vector<std::string> out;
  for (const auto& file : *files) {
    dependency parent = getParentFromPom(file.doc);
    // Covers a POM without a parent as well as a parent without a version.
    if (parent.Version.empty()) continue;
    if (hasTemplateSyntax({parent.GroupID, parent.ArtifactID, parent.Version})) {
      log::Warningf("Skipping parent pom %q in %q as it contains template syntax", parent.ArtifactID, file.relPath);
      continue;
    }
    // Unlike in the dependency pass, a property is not looked up here, so such a parent is skipped
    // in vulnerability mode too.
    if (propertyRegex().MatchString(parent.Version)) {
      log::Infof("Skipping parent pom %q in %q as it relies on the property %q", parent.ArtifactID, file.relPath,
                 parent.Version);
      continue;
    }
    if (isVersionRange(parent.Version)) {
      log::Infof("Skipping parent pom %q in %q as it relies on the version range %q", parent.ArtifactID,
                 file.relPath, parent.Version);
      continue;
    }
    if (!selected(parent.GroupID, parent.ArtifactID, parent.Version, file.relPath)) continue;
    const std::string x = parent.GroupID + "/" + parent.ArtifactID;
    Value p = baseParams(actionID_, scmID_, parent.GroupID, parent.ArtifactID, file);
    p["ManifestName"] = sq(format("Bump Maven parent Pom %s/%s", parent.GroupID, parent.ArtifactID));
    p["ConditionGroupIDName"] = sq(format("Ensure parent pom.xml groupId %q is specified", parent.GroupID));
    // The paths are constants without quotes, so they go into the record without escaping.
    p["ConditionGroupIDPath"] = "/project/parent/groupId";
    p["ConditionArtifactIDName"] = sq(format("Ensure parent artifactId %q is specified", parent.ArtifactID));
    p["ConditionArtifactIDPath"] = "/project/parent/artifactId";
    p["SourceName"] = sq(format("Get latest Parent Pom Artifact version %q", x));
    setTargetPath(p, "/project/parent/version");
    auto text = renderManifest(std::move(p), parent.Version);
    if (!text) {
      log::Errorf("%s", text.error().message());
      continue;
    }
    out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace korvatine::plugins::autodiscovery::maven
