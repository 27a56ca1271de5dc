/*
 * Turns the policy references of compose files into manifest texts. New() settles the options;
 * DiscoverManifests() then searches the files, decodes each one, splits each reference into name
 * and version, applies the rules and fills one shared template. A failed search ends the run with
 * an error, while a file or reference that cannot be read is logged at debug level and passed
 * over. Discovery changes no member, so the settled options hold for the whole run.
 */
#include "pkg/plugins/autodiscovery/korvatine/korvatine.hpp"

#include <unistd.h>

#include <cerrno>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/glob/glob.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/compose/compose.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/fswalk.hpp"
#include "pkg/plugins/autodiscovery/common/image.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::korvatine {

namespace log = ::korvatine::core::log;
namespace crawler = utils::crawler;

namespace {

// The text is rendered twice: here, and later when the manifest itself runs. {{ "{{" }} therefore
// prints literal braces, which leaves the `source "version"` expressions for the second pass. The
// digest source depends on the version source because its tag is that source's result. The target
// puts the policy name and ":" in front of the digest source's result, since the key it writes
// holds the whole reference.
const std::string kTemplate =
    std::string(R"(name: '{{ .ManifestName }}')") +
    common::ActionsTemplate(
        R"(deps(korvatine): bump {{ .PolicyNameQuoted }} policy to {{ "{{" }} source "version"{{ "}}" }})") +
    R"(sources:
  "version":
    name: '{{ .SourceVersionName }}'
    kind: 'dockerimage'
    spec:
      image: '{{ .PolicyName }}')" + common::VersionFilterTemplate("Source") + R"(
  "digest":
    name: '{{ .SourceDigestName }}'
    kind: 'dockerdigest'
    dependson:
      - 'version'
    spec:
      image: '{{ .PolicyName }}'
      tag: '{{ "{{" }} source "version" {{ "}}" }}'
targets:
  "compose":
    name: 'deps(korvatine): bump {{ .PolicyNameQuoted }} policy to {{ "{{" }} source "version"{{ "}}" }}'
    kind: 'yaml'
{{- if .ScmID }}
    scmid: '{{ .ScmID }}'
{{- end }}
    spec:
      file: '{{ .File }}'
      key: '{{ .TargetKey }}'
    transformers:
      - addprefix: '{{ .PolicyName }}:'
    sourceid: 'digest'
)";

}  // namespace

const std::vector<std::string>& DefaultFiles() {
  // Built on the first call and kept, so the returned reference stays valid for callers that hold
  // it.
  static const std::vector<std::string> files{core::compose::DeprecatedDefaultComposeFilename,
                                              core::compose::DefaultComposeFilename};
  return files;
}

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using R = MatchingRule;
  static const record::Fields<R> f = common::RuleFields<R>(
      "the compose file's path relative to the root",
      {
          common::ConstraintsField<R>("Policies", &R::Policies, "policy name"),
      });
  return f;
}

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  static const record::Fields<S> f = common::SpecFields<S>(
      {.items = "policies"},
      {
          field("Files", &S::Files).doc("glob patterns for the base names of the compose files to read").omitEmpty(),
          field("Auths", &S::Auths).doc("registry host to credentials; not written into generated manifests").omitEmpty(),
      });
  return f;
}

// The predicate picks out a rule that sets neither field. A rule with `policies: {}` counts as
// such and is refused, with its position counted from 1.
Status MatchingRules::Validate() const {
  return common::RequireFields(*this, "path or policies", [](const auto& r) {
    return r.Path.empty() && r.Policies.empty();
  });
}

bool MatchingRules::isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& policy,
                                    const std::string& version) const {
  return common::AnyRuleMatches(*this, rootDir, relPath, [&](const auto& rule, common::RuleCheck& check) {
    if (!rule.Policies.empty() && !policy.empty())
      check.add(crawler::MatchNameVersion(rule.Policies, policy, version));
  });
}

Result<std::unique_ptr<Korvatine>> Korvatine::New(const Value& options, const std::string& rootDir,
                                                  const std::string& scmID, const std::string& actionID) {
  // Digests are on and the two default compose names are searched unless the options say
  // otherwise.
  auto settled = common::DecodeAndSettle<Spec>(options, rootDir, scmID, actionID,
                                               {.digest = true, .filematch = DefaultFiles()});
  if (!settled) return fail(settled.error());
  // The constructor is private, which std::make_unique cannot reach, hence the plain new handed
  // straight to its owner.
  std::unique_ptr<Korvatine> k(new Korvatine());
  k->spec_ = std::move(settled->first);
  k->crawl_ = std::move(settled->second);
  return k;
}

Result<std::vector<std::string>> Korvatine::DiscoverManifests() {
  log::Heading("Korvatine");
  return discoverKorvatinePolicyManifests();
}

// Works in two steps: the patterns are checked once, then the tree is walked with the usable ones.
// A broken pattern is logged as an error and left out, so the others still find their files.
Result<std::vector<std::string>> searchKorvatineComposeFiles(const std::string& searchRoot,
                                                             const std::vector<std::string>& patterns) {
  log::Debugf("Looking for Korvatine Compose manifest(s) in %q", searchRoot);
  std::vector<std::string> usable;
  for (const auto& p : patterns) {
    // Matching against an empty name serves only to bring out a pattern error; whether it matches
    // is not looked at.
    if (auto m = glob::Match(p, ""); !m) {
      log::Errorf("%s", m.error().message());
      continue;
    }
    usable.push_back(p);
  }
  std::vector<std::string> found;
  // The walk's error argument is left unnamed and unused. Without an entry there is no name to
  // match, and success is returned in its place.
  auto visit = [&](const std::string& path, const fs::DirEntry* entry, const Error&) -> Status {
    if (entry == nullptr) return {};
    for (const auto& p : usable) {
      auto m = glob::Match(p, entry->name);
      // There is no break after a match, so a file that fits two patterns is listed twice and
      // later gives each of its manifests twice.
      if (m && *m) found.push_back(path);
    }
    return {};
  };
  if (auto st = core::pipeline::autodiscovery::fswalk::WalkDir(searchRoot, visit); !st) return fail(st.error());
  log::Debugf("%d potential Korvatine manifest(s) found", found.size());
  return found;
}

// Has three outcomes: an error, no value for a text without documents, and otherwise the first
// document. Further documents are decoded but not used.
Result<std::optional<core::compose::Spec>> getComposeFileMetadata(const std::string& path) {
  // F_OK asks only whether the path exists; whether it may be read is left to the read below.
  // errno is taken at once, before another call can change it.
  if (::access(path.c_str(), F_OK) != 0)
    return fail(format("file %q: %s", path, fs::PathError("stat", path, errno).message()));
  auto content = fs::ReadRegularFile(path);
  if (!content) return fail(content.error());
  auto docs = yaml::DecodeAllInto<core::compose::Spec>(*content);
  if (!docs) return fail(docs.error());
  if (docs->empty()) return std::optional<core::compose::Spec>();
  return std::optional<core::compose::Spec>(docs->front());
}

// Cuts the digest first, then splits at the version colon. For
// ghcr.io:5000/org/a:1.2.0@sha256:abcd the "@" cut leaves ghcr.io:5000/org/a:1.2.0, the search
// starts at the slash before "a", and the result is ghcr.io:5000/org/a with 1.2.0. For
// localhost:5000/a no colon follows the slash, so the version is empty.
Result<PolicyName> getPolicyName(const std::string& reference) {
  std::string ref = reference.substr(0, reference.find('@'));
  // The version starts at the first ":" after the last "/", so that a
  // registry port stays part of the name.
  size_t slash = ref.rfind('/');
  size_t colon = ref.find(':', slash == std::string::npos ? 0 : slash);
  PolicyName out;
  // If no colon was found, npos makes substr take the whole reference.
  out.name = ref.substr(0, colon);
  if (colon != std::string::npos) {
    std::string rest = ref.substr(colon + 1);
    // A second colon ends the version: org/a:1.2:x gives 1.2.
    out.version = rest.substr(0, rest.find(':'));
  }
  // Reached by an empty reference and by ones that start with ":" or "@", such as ":1.0".
  if (out.name.empty()) return fail("policy name is empty");
  return out;
}

Result<std::vector<std::string>> Korvatine::discoverKorvatinePolicyManifests() const {
  // An empty crawl is not an error; it gives an empty list.
  if (crawl_.empty()) return std::vector<std::string>{};
  auto files = searchKorvatineComposeFiles(crawl_.searchDir, crawl_.filematch);
  if (!files) return fail(files.error());
  return common::VisitFiles(crawl_.rootDir, *files, [&](const common::FileAt& at, auto& manifests) {
    // Used in log messages only: sub/korvatine-compose.yaml gives "sub".
    const std::string dirName = fs::Base(fs::Dir(at.relPath));
    auto spec = getComposeFileMetadata(at.path);
    if (!spec) {
      log::Debugf("%s", spec.error().message());
      return;
    }
    if (!*spec) return;
    for (const auto& p : (*spec)->Policies) log::Debugf("Name: %q\n", p.Name);
    const auto& policies = (*spec)->Policies;
    // k is the entry's place in the file's list and ends up in the target key. It must count
    // skipped entries too, or later manifests would write to the wrong policy.
    for (size_t k = 0; k < policies.size(); ++k) {
      auto policy = getPolicyName(policies[k].Policy);
      if (!policy) {
        log::Debugf("%s", policy.error().message());
        continue;
      }
      log::Debugf("policy name: %q detected", policy->name);
      if (policy->version == "latest") log::Debugf("latest version detected");
      else if (!policy->version.empty()) log::Debugf("version %q detected", policy->version);
      else log::Debugf("No version detected");
      if (auto m = policyManifest(at.relPath, dirName, k, policy->name, policy->version))
        manifests.push_back(std::move(*m));
    }
  });
}

// Gives nothing if the rules drop the policy. Ignore is asked before only, so a policy that fits
// both is left out.
std::optional<std::string> Korvatine::policyManifest(const std::string& relPath, const std::string& dirName,
                                                     size_t index, const std::string& name,
                                                     const std::string& version) const {
  if (!spec_.Ignore.empty() && spec_.Ignore.isMatchingRules(crawl_.rootDir, relPath, name, version)) {
    log::Debugf("Ignoring Korvatine policy %q from %q, as matching ignore rule(s)\n", name, dirName);
    return std::nullopt;
  }
  if (!spec_.Only.empty() && !spec_.Only.isMatchingRules(crawl_.rootDir, relPath, name, version)) {
    log::Debugf("Ignoring Korvatine policy %q from %q, as not matching only rule(s)\n", name, dirName);
    return std::nullopt;
  }

  // These defaults accept any semver version. They stay as they are if no version filter was
  // given, so org/a:1.2.0 then still gets the pattern "*".
  std::string kind = "semver", pattern = "*", regex = "*";
  if (crawl_.versionFilterGiven) {
    kind = crawl_.versionFilter.Kind;
    regex = crawl_.versionFilter.Regex;
    // "latest" is no version to build a pattern from, so the pattern stays "*", and the given
    // regex is dropped as well.
    if (version == "latest") {
      regex = "*";
    } else {
      // Derives the pattern from the version found in the file. A failure, as with an empty
      // version, is only logged: the pattern stays "*" while the given kind and regex are kept.
      auto p = crawl_.versionFilter.GreaterThanPattern(version);
      if (p) {
        pattern = *p;
      } else {
        log::Debugf("building version filter pattern: %s", p.error().message());
      }
    }
  }

  common::TemplateData data;
  // The names set here must match those in kTemplate. The target key counts from 0, so the second
  // policy gives $.policies[1].policy.
  data.Text("ActionID", crawl_.actionID)
      .Text("ManifestName", format("deps(korvatine/policy): bump %q Korvatine policy version", name))
      .Text("PolicyName", name)
      .Text("PolicyNameQuoted", format("%q", name))
      .Text("SourceVersionName", format("Get latest %q Korvatine policy version", name))
      .Text("SourceVersionFilterKind", kind)
      .Text("SourceVersionFilterPattern", pattern)
      .Text("SourceVersionFilterRegex", regex)
      .Text("SourceDigestName", format("Get latest %q Korvatine policy digest", name))
      .Text("TargetKey", format("$.policies[%d].policy", index))
      .Text("File", crawl_.TargetFile(relPath))
      .Text("ScmID", crawl_.scmID);
  // Parsed on the first call and shared by later ones, as the template text is constant.
  static const crawler::ManifestTemplate parsed(kTemplate);
  return common::RenderLogged(parsed, data);
}

}  // namespace korvatine::plugins::autodiscovery::korvatine
