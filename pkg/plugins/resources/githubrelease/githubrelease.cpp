// The GitHub release resource: construction, source, condition and release notes.

#include "pkg/plugins/resources/githubrelease/githubrelease.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/http/context.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/changelog/github/v3/v3.hpp"
#include "pkg/plugins/scms/github/github.hpp"

namespace korvatine::plugins::resources::githubrelease {

namespace result = ::korvatine::core::result;
using scms::github::ReleaseNode;

namespace {

constexpr const char* kFallbackWarning = "%s No GitHub Release found, we fallback to published git tags";

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("Owner", &S::Owner).doc("owner is the user or organisation owning the repository").required().omitEmpty(),
      field("Repository", &S::Repository).doc("repository is the repository name").required().omitEmpty(),
      field("Token", &S::Token).doc("token is a GitHub access token").omitEmpty(),
      field("URL", &S::URL).doc("url is the GitHub Enterprise address, the public service by default").omitEmpty(),
      field("Username", &S::Username).doc("username paired with token").omitEmpty(),
      field("VersionFilter", &S::VersionFilter).doc("versionfilter picks a release by its tag name").omitEmpty(),
      field("Age", &S::Age).doc("age is the window on the publication date of a release").omitEmpty(),
      field("TypeFilter", &S::TypeFilter)
          .doc("typefilter says which releases count: draft, prerelease, release (the default) or latest")
          .omitEmpty(),
      field("Tag", &S::Tag).doc("tag is the release tag a condition looks for; default: the source value").omitEmpty(),
      field("Key", &S::Key).doc("key is what a source returns: tagname (default), taghash or title").omitEmpty(),
      field("App", &S::App).doc("app holds GitHub App credentials instead of token").omitEmpty(),
  };
  return f;
}

Result<std::unique_ptr<GitHubRelease>> GitHubRelease::New(const Value& value) {
  auto s = record::decodeAs<Spec>(value);
  if (!s) return fail(s.error());
  Spec spec = std::move(*s);

  std::vector<std::string> problems;
  if (spec.Key.empty()) {
    spec.Key = "tagname";
    log::Debugf("configuration \"key\" not set, defaulting to %q", spec.Key);
  } else if (spec.Key == "hash" || spec.Key == "name") {
    std::string replacement = spec.Key == "hash" ? "taghash" : "tagname";
    log::Warningf("configuration \"key\" set to %q is deprecated and should be replaced by %q", spec.Key,
                  replacement);
    spec.Key = replacement;
  } else if (spec.Key != "tagname" && spec.Key != "taghash" && spec.Key != "title") {
    problems.push_back(format("Value %q detected for key \"key\", accepted values for Key are 'name', %q, %q, %q, or "
                              "empty.",
                              spec.Key, "tagname", "taghash", "title"));
  }
  if (auto st = spec.Age.Validate(); !st) problems.push_back(st.error().message());
  if (!problems.empty())
    return fail(format("validation error: the provided manifest configuration has the following validation errors:\n%s",
                       strings::Join(problems, "\n\n")));

  scms::github::Spec gh;
  gh.Owner = spec.Owner;
  gh.Repository = spec.Repository;
  gh.Token = spec.Token;
  gh.URL = spec.URL;
  gh.Username = spec.Username;
  gh.App = spec.App;
  auto handler = scms::github::Github::New(std::move(gh), "");
  if (!handler) return fail(handler.error());

  auto [filter, st] = spec.VersionFilter.Init();
  if (!st) return fail(st.error());

  std::unique_ptr<GitHubRelease> r(new GitHubRelease());
  r->ghHandler_ = std::move(*handler);
  r->versionFilter_ = filter;
  r->typeFilter_ = spec.TypeFilter;
  r->typeFilter_.Init();
  r->spec_ = std::move(spec);
  return r;
}

Status GitHubRelease::Source(const Context&, const Resolver&, result::Source& out) {
  http::Context ctx;
  auto releases = ghHandler_->SearchReleases(ctx, typeFilter_, 0);
  if (!releases) return fail(releases.error());

  std::vector<std::string> all, inWindow;
  for (const auto& r : *releases) {
    all.push_back(r.TagName);
    timefmt::Time date = r.PublicationDate();
    if (spec_.Age.Matches(date)) inWindow.push_back(r.TagName);
    else log::Debugf("ignoring release %q, published on %s, as outside of the age window", r.TagName, date.String());
  }

  if (releases->empty()) {
    if (!spec_.TypeFilter.IsZero()) return fail("no GitHub release found, exiting");
    log::Warningf(kFallbackWarning, result::ATTENTION);
    if (!spec_.Age.Minimum.empty() || !spec_.Age.Maximum.empty())
      log::Warningf("%s The age filter cannot be honored by the git tag fallback, as git tags are reported without "
                    "their date",
                    result::ATTENTION);
    auto tags = ghHandler_->SearchTags(ctx, 0);
    if (!tags) return fail(errorf("searching git tag: %w", tags.error()));
    if (tags->empty()) return fail("no GitHub release or git tags found, exiting");
    all = *tags;
    inWindow = *tags;
  }

  auto found = core::age::Search(versionFilter_, all, inWindow);
  if (!found) {
    if (found.error().is(core::age::ErrNoVersionMatchingAge)) {
      log::Debugf("%s", found.error().message());
      out.Result = result::SKIPPED;
      out.Description = "no GitHub release matching the version filter matches the age filter yet";
      return {};
    }
    return fail(errorf("filtering github release version: %w", found.error()));
  }
  foundVersion_ = *found;

  std::string value = found->GetVersion();
  if (spec_.Key == "taghash" || spec_.Key == "title") {
    auto it = std::find_if(releases->begin(), releases->end(),
                           [&](const ReleaseNode& r) { return r.TagName == found->GetVersion(); });
    if (it != releases->end()) value = spec_.Key == "taghash" ? it->TagCommit.Oid : it->Name;
  }
  if (value.empty())
    return fail(format("no GitHub Release version found matching pattern %q of kind %q", versionFilter_.Pattern,
                       versionFilter_.Kind));
  out.Result = result::SUCCESS;
  out.Information = value;
  out.Description = format("GitHub release version %q found matching pattern %q of kind %q", value,
                           versionFilter_.Pattern, versionFilter_.Kind);
  return {};
}

Status GitHubRelease::Condition(const Context&, const std::string& source, ScmHandler* scm, const Resolver&, bool& pass,
                                std::string& message) {
  pass = false;
  message.clear();
  if (scm) log::Warningf("condition not supported for plugin GitHub Release used with scm");
  http::Context ctx;
  Result<std::vector<std::string>> listed = spec_.Key == "title"     ? ghHandler_->SearchReleasesByTitle(ctx, typeFilter_)
                                            : spec_.Key == "taghash" ? ghHandler_->SearchReleasesByTagHash(ctx, typeFilter_)
                                                                     : ghHandler_->SearchReleasesByTagName(ctx, typeFilter_);
  if (!listed) return fail(errorf("searching GitHub release: %w", listed.error()));
  std::vector<std::string> versions = std::move(*listed);

  if (versions.empty()) {
    if (!spec_.TypeFilter.IsZero()) {
      message = "no GitHub release found";
      return {};
    }
    log::Warningf(kFallbackWarning, result::ATTENTION);
    auto tags = ghHandler_->SearchTags(ctx, 0);
    if (!tags) return fail(errorf("looking for GitHub release tag: %w", tags.error()));
    if (tags->empty()) {
      message = "no GitHub release or git tags found";
      return {};
    }
    versions = std::move(*tags);
  }

  const std::string wanted = spec_.Tag.empty() ? source : spec_.Tag;
  pass = std::find(versions.begin(), versions.end(), wanted) != versions.end();
  message = format(pass ? "GitHub release %q found" : "GitHub release %q not found", wanted);
  return {};
}

GitHubRelease::GitHubRelease() : NoTarget("target not supported for the plugin GitHub Release") {}

std::optional<result::Changelogs> GitHubRelease::Changelog(const std::string& from, const std::string& to) {
  changelog::github::v3::Changelog search;
  search.URL = spec_.URL;
  search.Owner = spec_.Owner;
  search.Repository = spec_.Repository;
  search.Token = spec_.Token;
  search.VersionFilter = spec_.VersionFilter;
  auto notes = search.Search(from, to);
  if (!notes) {
    log::Debugf("ignored error, searching releases: %s", notes.error().message());
    return std::nullopt;
  }
  if (notes->empty()) return std::nullopt;
  return *notes;
}

record::Any GitHubRelease::ReportConfig() {
  Spec shown = OnlyKeys(spec_, &Spec::Owner, &Spec::Repository, &Spec::VersionFilter, &Spec::Age, &Spec::TypeFilter,
                        &Spec::Tag, &Spec::Key);
  shown.URL = redact::URL(spec_.URL);
  return record::Any::of(shown);
}

}  // namespace korvatine::plugins::resources::githubrelease
