// The jenkins resource: release lines, source, condition and changelog links.

#include "pkg/plugins/resources/jenkins/jenkins.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/semver/semver.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/loopback.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::jenkins {

namespace {

// Finds Jenkins releases in Maven metadata and tells the stable and weekly release lines apart.
// New fixes the release line and builds the metadata handler through which Source, Condition and
// Changelog get their versions. Source picks a version and remembers it in foundVersion, Condition
// checks that a given one belongs to the configured line and is listed, and Changelog turns a
// range of versions into links. A failed lookup is an error for Source and Condition, while
// Changelog only logs it and returns nothing.
const regexp::Regexp& weeklyRegex() {
  static const regexp::Regexp re = regexp::Regexp::MustCompile(R"(\d+\.\d+)");
  return re;
}
const regexp::Regexp& stableRegex() {
  static const regexp::Regexp re = regexp::Regexp::MustCompile(R"(\d+\.\d+\.\d+)");
  return re;
}

// An optional sign followed by decimal digits.
bool isInteger(const std::string& s) {
  // Skips one leading sign. Empty text and a lone sign are both refused by the next check, so a
  // version such as "2..1" fails on its empty middle part.
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i >= s.size()) return false;
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Builds a link to the version's anchor on the page of its line: stable 2.401.1 ends in
// /changelog-stable/#v2.401.1. A line other than STABLE leads to the weekly page.
std::string changelogURL(const std::string& line, const std::string& version) {
  return std::string(kJenkinsWebSite) + (line == STABLE ? "/changelog-stable/" : "/changelog/") + "#v" + version;
}

}  // namespace

std::string JenkinsRepository() { return url::ServiceBaseAddress(kTestRepositoryVariable, kJenkinsRepository); }

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("Release", &S::Release).doc("release is the release line: stable (default) or weekly").omitEmpty(),
      field("Version", &S::Version).doc("version the condition checks; default: the source value").omitEmpty(),
  };
  return f;
}

// Compares the text exactly and does not accept an empty value, so New fills in the default before
// calling it.
Status Spec::Validate() const {
  if (Release != WEEKLY && Release != STABLE)
    return fail(format("wrong Jenkins release type '%s', accepted values ['%s','%s']", Release, WEEKLY, STABLE));
  return {};
}

// Tells the line from the number of dotted parts: 2.410 is weekly and 2.401.1 is stable. The parts
// are checked first, so "2.401-rc" fails as a non-integer component although it has two parts.
std::pair<std::string, Status> ReleaseType(const std::string& version) {
  std::vector<std::string> parts = strings::Split(version, ".");
  for (const auto& p : parts)
    if (!isInteger(p)) return {"unknown", fail(format("in version '%v', component '%v' is not a valid integer", version, p))};
  if (parts.size() == 2) return {WEEKLY, {}};
  if (parts.size() == 3) return {STABLE, {}};
  return {"unknown", fail(format("version %v contains %v component(s) which doesn't correspond to any valid release type",
                                 version, parts.size()))};
}

// Walks the list in the order given and relies on older releases coming first. With 2.401.1,
// 2.401.2 and 2.401.3 listed, a range from the first to the last collects the three, both ends
// included, and returns them newest first.
std::vector<std::string> filterReleases(const std::vector<std::string>& versions, const std::string& line,
                                        const std::string& from, const std::string& to) {
  // Without bounds the list is returned as it came, neither filtered by shape nor reversed.
  if (from.empty() && to.empty()) return versions;
  const regexp::Regexp& shape = line == STABLE ? stableRegex() : weeklyRegex();
  std::vector<std::string> collected;
  bool collecting = false, metTo = false;
  for (const auto& v : versions) {
    if (!shape.MatchString(v)) continue;
    if (!from.empty() && v == from) collecting = true;
    // The upper bound is added even if collecting has not begun, so an absent or empty lower bound
    // yields just that one version. The walk stops here, so nothing listed later is taken.
    if (!to.empty() && v == to) {
      collected.push_back(v);
      metTo = true;
      break;
    }
    if (collecting) collected.push_back(v);
  }
  if (collected.empty()) return {};
  if (!from.empty() && !metTo) {
    log::Debugf("Jenkins release version %q not found so I only return the latest release", from);
    return {collected.front()};
  }
  // Reverses the walk order so that the newest release comes first in the changelog.
  std::reverse(collected.begin(), collected.end());
  return collected;
}

Result<std::unique_ptr<Jenkins>> Jenkins::New(const Value& raw) {
  auto s = record::decodeAs<Spec>(raw);
  if (!s) return fail(s.error());
  // An omitted release line means stable. This has to come before Validate.
  if (s->Release.empty()) s->Release = STABLE;
  if (auto st = s->Validate(); !st) return fail(st.error());
  core::versionfilter::Filter latest;
  latest.Kind = "latest";
  std::unique_ptr<Jenkins> j(new Jenkins());
  j->spec = std::move(*s);
  j->mavenMetaHandler =
      std::make_unique<utils::mavenmetadata::DefaultHandler>(JenkinsRepository() + kMetadataPath, latest.Init().first);
  return j;
}

// Fails if either lookup fails, so callers that need only the list still depend on the latest
// version being found.
Result<std::pair<std::string, std::vector<std::string>>> Jenkins::getVersions() {
  auto latest = mavenMetaHandler->GetLatestVersion();
  if (!latest) return fail(latest.error());
  auto versions = mavenMetaHandler->GetVersions();
  if (!versions) return fail(versions.error());
  return std::make_pair(*latest, *versions);
}

Status Jenkins::Source(const Context&, const Resolver&, core::result::Source& result) {
  // Set first, so each early return below leaves the result marked as failed.
  result.Result = core::result::FAILURE;
  auto got = getVersions();
  if (!got) return fail(errorf("searching jenkins version: %w", got.error()));
  std::string found;
  if (spec.Release == STABLE) {
    std::optional<semver::Version> best;
    for (const auto& v : got->second) {
      // Strict parsing requires three parts, which drops weekly versions from the shared list. The
      // rest are compared as numbers, not text: from 2.99.1, 2.401.3 and 2.420 the choice is
      // 2.401.3, since 2.420 is not considered.
      auto parsed = semver::Version::ParseStrict(v);
      if (parsed && (!best || parsed->GreaterThan(*best))) best = *parsed;
    }
    if (!best)
      return fail(format("no stable Jenkins release found at %s", redact::URL(mavenMetaHandler->GetMetadataURL())));
    // The original text is returned, so the value matches the metadata exactly.
    found = best->Original();
  } else {
    // The weekly line takes the handler's latest version as it is.
    found = got->first;
  }
  foundVersion = found;
  result.Result = core::result::SUCCESS;
  result.Information = found;
  result.Description = format("version %q found for the Jenkins %s release", found, spec.Release);
  return {};
}

// A version that is not listed is an ordinary negative answer: pass stays false, message explains
// it and the status is still a success. Errors are kept for a malformed version, one of the other
// release line or a failed lookup.
Status Jenkins::Condition(const Context&, const std::string& source, ScmHandler* scm, const Resolver&, bool& pass,
                          std::string& message) {
  pass = false;
  if (scm) log::Warningf("SCM configuration is not supported for Jenkins condition");
  // A version in the spec takes precedence over the source value.
  const std::string version = spec.Version.empty() ? source : spec.Version;
  auto [line, st] = ReleaseType(version);
  if (!st) return fail(st.error());
  // Checked before the lookup, so a version of the wrong line fails without asking the repository.
  if (line != spec.Release)
    return fail(format("wrong Release Type '%s' detected : Jenkins version '%s' is a '%s' release", spec.Release,
                       version, line));
  auto versions = mavenMetaHandler->GetVersions();
  if (!versions) return fail(versions.error());
  if (std::find(versions->begin(), versions->end(), version) != versions->end()) {
    pass = true;
    message = format("%s release version %q available\n", line, version);
    return {};
  }
  message = format("version %q doesn't exist", version);
  return {};
}

// Never reports an error to the caller: a failed lookup and an empty selection both give no value,
// with a debug message telling them apart.
std::optional<core::result::Changelogs> Jenkins::Changelog(const std::string& from, const std::string& to) {
  auto got = getVersions();
  if (!got) {
    log::Debugf("ignored error, searching changelogs: %s", got.error().message());
    return std::nullopt;
  }
  auto selected = filterReleases(got->second, spec.Release, from, to);
  if (selected.empty()) {
    log::Debugf("No changelog found");
    return std::nullopt;
  }
  core::result::Changelogs out;
  for (const auto& v : selected) {
    core::result::Changelog c;
    c.Title = v;
    c.URL = changelogURL(spec.Release, v);
    c.Body = "Jenkins changelog is available at: " + c.URL + "\n";
    out.push_back(std::move(c));
  }
  return out;
}

record::Any Jenkins::ReportConfig() { return record::Any::of(spec); }

Jenkins::Jenkins() : NoTarget("Target not supported for the plugin Jenkins") {}

}  // namespace korvatine::plugins::resources::jenkins
