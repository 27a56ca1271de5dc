/*
 * Finds, checks and creates releases on Gitea-family and GitLab servers through their HTTP APIs.
 * New decodes and validates the settings, builds the client and prepares the version filter, so
 * the other methods can rely on both being set. Source and Condition work on lists of release tags
 * turned oldest first; Target searches the full listing and posts a new release only when the
 * wanted tag is missing and the run is not a dry run. The outcome goes into the caller's result
 * object, while the returned status carries errors.
 */
#include "pkg/plugins/resources/forgerelease/forgerelease.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/http/context.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/changelog/gitea/gitea.hpp"
#include "pkg/plugins/utils/forgerefs/forgerefs.hpp"

namespace korvatine::plugins::resources::forgerelease {

namespace result = core::result;
namespace notes = changelog::gitea;
namespace forgerefs = utils::forgerefs;

namespace {

// On Gitea this bounds each single request that sets it; GitLab's listing spends it once across
// all its pages.
constexpr auto kLimit = std::chrono::seconds(30);

// One bound is enough: a window with only a minimum or only a maximum counts as set.
bool hasWindow(const core::age::Spec& w) { return !w.Minimum.empty() || !w.Maximum.empty(); }

// Missing owner or repository and a bad window, logged; true when anything was wrong.
bool invalid(const Spec& s) {
  // Problems are collected rather than returned at the first one, so a single run logs both the
  // missing parameters and a bad window. With owner and repository both empty the log shows
  // [owner,repository].
  bool wrong = false;
  std::vector<std::string> missing;
  if (s.Owner.empty()) missing.push_back("owner");
  if (s.Repository.empty()) missing.push_back("repository");
  if (!missing.empty()) {
    log::Errorf("missing parameter(s) [%s]", strings::Join(missing, ","));
    wrong = true;
  }
  if (auto st = s.Age.Validate(); !st) {
    log::Errorf("%s", st.error().message());
    wrong = true;
  }
  return wrong;
}

// Tag, title and commitish of a target, defaults filled in.
struct Wanted {
  // Values as they will be sent to the server; wantedOf leaves commitish non-empty, and title is
  // empty only if tag is.
  std::string tag, title, commitish;
};
// The title falls back to the tag, so the tag has to be settled first. With source "v1.4.0" and
// nothing set in the spec, the result is tag "v1.4.0", title "v1.4.0", commitish "main". Both
// Target methods call this before looking for the release, so the warning also appears on dry runs
// and when the release already exists.
Wanted wantedOf(const Spec& s, const std::string& source) {
  Wanted w{s.Tag.empty() ? source : s.Tag, s.Title, s.Commitish};
  if (w.title.empty()) w.title = w.tag;
  if (w.commitish.empty()) {
    log::Warningf("No commitish provided, fallback to branch %q\n", "main");
    w.commitish = "main";
  }
  return w;
}

// An empty description still yields a body: a line break followed by the footer.
std::string bodyOf(const Spec& s) { return s.Description + "\n" + kFooter; }

// Owner and repository are escaped one by one, so the slash that joins them stays a path
// separator.
std::string repoPath(const Spec& s) { return url::PathEscape(s.Owner) + "/" + url::PathEscape(s.Repository); }

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  // Built on the first call and shared by later ones, which is why a reference can be returned.
  static const record::Fields<Spec> f{
      field("URL", &Spec::URL).doc("url is the server address").omitEmpty(),
      field("Username", &Spec::Username).doc("username is the user name").omitEmpty(),
      field("Token", &Spec::Token).doc("token is the API token; creating a release needs one").omitEmpty(),
      field("Owner", &Spec::Owner).doc("owner is the owner (GitLab: namespace) of the repository").required().omitEmpty(),
      field("Repository", &Spec::Repository).doc("repository is the repository (GitLab: project) name").required().omitEmpty(),
      field("VersionFilter", &Spec::VersionFilter).doc("versionfilter picks the release tag the source returns").omitEmpty(),
      field("Age", &Spec::Age).doc("age is the release-age window the source applies").omitEmpty(),
      field("Title", &Spec::Title).doc("title of a created release; default: the tag").omitEmpty(),
      field("Tag", &Spec::Tag).doc("tag looked for and created; default: the source value").omitEmpty(),
      field("Commitish", &Spec::Commitish).doc("commitish a created release starts from; default: main").omitEmpty(),
      field("Description", &Spec::Description).doc("description of a created release").omitEmpty(),
      field("Draft", &Spec::Draft).doc("draft creates a draft release (Gitea)").omitEmpty(),
      field("Prerelease", &Spec::Prerelease).doc("prerelease creates a pre-release (Gitea)").omitEmpty(),
  };
  return f;
}

record::Any Release::ReportConfig() {
  // Works from a list of allowed fields: Token and Username are not on it, and a field added to
  // Spec needs adding here to be reported. The URL is set separately because it must pass through
  // redaction first.
  Spec out = OnlyKeys(spec_, &Spec::Owner, &Spec::Repository, &Spec::Age, &Spec::Tag);
  out.URL = redact::URL(spec_.URL);
  out.VersionFilter = versionFilter_;
  return record::Any::of(out);
}

// ---- Gitea

Result<std::unique_ptr<Gitea>> Gitea::New(const Value& value) {
  auto s = record::decodeAs<Spec>(value);
  if (!s) return fail(s.error());
  auto cs = scms::gitea::client::Spec::SanitizedOf(*s);
  if (!cs) return fail(cs.error());
  // The details were already logged by invalid, so the returned error stays general.
  if (invalid(*s)) return fail("wrong gitea configuration");
  auto c = scms::gitea::client::New(s->URL, s->Username, s->Token);
  if (!c) return fail(c.error());
  auto [filter, st] = s->VersionFilter.Init();
  if (!st) return fail(st.error());
  // The constructor is private, which rules out std::make_unique; this static member may call it.
  std::unique_ptr<Gitea> r(new Gitea());
  r->client_ = std::make_shared<scms::gitea::client::Client>(std::move(*c));
  // The initialised filter is stored in the spec and in the member, so searches and reports agree.
  // Moving the spec comes last because the lines above still read from it.
  s->VersionFilter = filter;
  r->versionFilter_ = filter;
  r->spec_ = std::move(*s);
  return r;
}

// Two lists are returned so that Source can tell "no release at all" from "none within the
// window". The listing is walked backwards: v3, v2 (draft), v1 gives v1, v3 as all tags, and a
// window that only v1 meets gives v1 as the inside list.
Result<std::pair<std::vector<std::string>, std::vector<std::string>>> Gitea::searchReleases(
    const core::age::Spec& window) {
  auto listed = notes::ListReleases(http::Context::Background(), *client_, spec_.Owner, spec_.Repository);
  if (!listed) return fail(listed.error());
  std::vector<std::string> inside, all;
  for (auto it = listed->rbegin(); it != listed->rend(); ++it) {
    if (it->Draft) continue;
    all.push_back(it->TagName);
    // A release without a publication date is judged by its creation date.
    timefmt::Time date = it->PublishedAt.IsZero() ? it->CreatedAt : it->PublishedAt;
    // With a window set, a release without any date cannot be shown to meet it, so it stays out of
    // the inside list. Its tag is already in the full list by then.
    if (hasWindow(window) && date.IsZero()) {
      log::Debugf("ignoring release %q, which carries no date, as the age filter cannot be applied to it", it->TagName);
      continue;
    }
    if (!window.Matches(date)) {
      log::Debugf("ignoring release %q, dated %s, as outside of the age window", it->TagName, date.String());
      continue;
    }
    inside.push_back(it->TagName);
  }
  return std::pair{inside, all};
}

// Answers true only when the server explicitly reports has_releases as false. A failed request,
// another status than 200, a body above 1 MiB (1 << 20 = 1048576 bytes) or an unexpected shape all
// give false, so Condition then keeps its original error.
bool Gitea::releasesDisabled() {
  utils::forgeclient::Request req;
  req.Path = "api/v1/repos/" + repoPath(spec_);
  req.Timeout = kLimit;
  auto resp = client_->Do(http::Context::Background(), req);
  if (!resp || resp->StatusCode != 200 || resp->Body.size() > (1 << 20)) return false;
  // The last argument turns exceptions off; malformed JSON gives a discarded value, which the
  // object test below rejects.
  Value v = Value::parse(resp->Body, nullptr, false);
  if (!v.is_object() || !v.contains("has_releases") || !v["has_releases"].is_boolean()) return false;
  return !v["has_releases"].get<bool>();
}

Status Gitea::Source(const Context&, const Resolver&, result::Source& out) {
  auto found = searchReleases(spec_.Age);
  if (!found) return fail(errorf("search gitea release: %w", found.error()));
  if (found->second.empty()) return fail("no Gitea Release found");
  // The full list goes first and the windowed one second, the reverse of their order in the pair.
  // Both are strings, so a swap would compile unnoticed.
  auto v = core::age::Search(versionFilter_, found->second, found->first);
  if (!v) {
    // Matching releases that are all outside the window are not an error: the source is marked
    // skipped and the status is still a success.
    if (v.error().is(core::age::ErrNoVersionMatchingAge)) {
      out.Result = result::SKIPPED;
      out.Description = "no Gitea Release matching the version filter matches the age filter yet";
      return {};
    }
    if (v.error().is(core::versionfilter::ErrNoVersionFound))
      return fail(format("no Gitea Release tag found matching pattern %q", versionFilter_.Pattern));
    return fail(errorf("searching version matching pattern: %w", v.error()));
  }
  // Kept for foundVersion(), which callers can read after Source has run.
  foundVersion_ = *v;
  if (v->GetVersion().empty())
    return fail(format("no Gitea Release tag found matching pattern %q", versionFilter_.Pattern));
  out.Result = result::SUCCESS;
  out.Information = v->GetVersion();
  out.Description = format("Gitea Release tag %q found matching pattern %q of kind %q", v->GetVersion(),
                           versionFilter_.Pattern, versionFilter_.Kind);
  return {};
}

Status Gitea::Condition(const Context&, const std::string& source, ScmHandler* scm, const Resolver&, bool& pass,
                        std::string& message) {
  pass = false;
  message.clear();
  if (scm) log::Warningf("Condition not supported for the plugin Gitea Release");
  // An empty window is passed on purpose of the check: a release counts as existing whatever its
  // age, even if the spec sets an age.
  auto found = searchReleases({});
  if (!found) {
    // The extra request is made only after this particular listing error. When the repository
    // confirms that releases are off, the condition is simply not met; any other case remains a
    // failure.
    if (found.error().as<notes::ReleaseListUnavailableError>() && releasesDisabled()) {
      message = "releases are disabled for this repository";
      return {};
    }
    return fail(errorf("looking for Gitea release: %w", found.error()));
  }
  if (found->second.empty()) {
    message = "no Gitea release found";
    return {};
  }
  // A tag in the spec takes precedence over the source value.
  std::string wanted = spec_.Tag.empty() ? source : spec_.Tag;
  pass = std::find(found->second.begin(), found->second.end(), wanted) != found->second.end();
  message = pass ? format("Gitea release %q found", wanted)
                 : format("no Gitea Release tag found matching pattern %q", versionFilter_.Pattern);
  return {};
}

Status Gitea::Target(const Context&, const std::string& source, ScmHandler*, const Resolver&, bool dryRun,
                     result::Target& out) {
  Wanted w = wantedOf(spec_, source);
  out.NewInformation = w.tag;
  // Every page: a tag beyond the newest releases must not be created twice.
  auto listed = notes::ListReleases(http::Context::Background(), *client_, spec_.Owner, spec_.Repository);
  if (!listed) return fail(listed.error());
  // Searches the raw listing, not searchReleases, so a draft with the wanted tag also counts as
  // existing and stops a second creation.
  for (const auto& r : *listed) {
    if (r.TagName != w.tag) continue;
    out.Result = result::SUCCESS;
    out.Information = w.tag;
    out.Description = format("Release Tag %q already exist", w.tag);
    return {};
  }
  // Set ahead of the dry-run test so that a dry run reports the same pending change as a real one.
  out.Result = result::ATTENTION;
  out.Changed = true;
  if (dryRun) {
    out.Description = format("release Tag %q doesn't exist and should be created", w.tag);
    return {};
  }
  // Tested this late because a dry run, or a release that already exists, needs no token from this
  // check.
  if (spec_.Token.empty()) return fail(format("wrong configuration, missing parameter %q", "token"));
  utils::forgeclient::Request req;
  req.Method = "POST";
  req.Path = "api/v1/repos/" + repoPath(spec_) + "/releases";
  req.Timeout = kLimit;
  req.JSON = Value{{"tag_name", w.tag},      {"target_commitish", w.commitish}, {"name", w.title},
                   {"body", bodyOf(spec_)}, {"draft", spec_.Draft},           {"prerelease", spec_.Prerelease}};
  auto resp = client_->Do(http::Context::Background(), req);
  if (!resp) return fail(resp.error());
  // The server's answer goes to the debug log only; the returned error carries just the status
  // code.
  if (resp->StatusCode >= 400) {
    log::Debugf("RC: %d\nBody:\n%s", resp->StatusCode, resp->Body);
    return fail(format("error from Gitea api: %v", resp->StatusCode));
  }
  // The release has been accepted by now, so an unreadable answer must not throw; it only affects
  // the link in the description.
  Value created = Value::parse(resp->Body, nullptr, false);
  out.Description =
      format("gitea release Tag %q successfully open on %q", w.tag, forgerefs::TextOf(created, "html_url"));
  return {};
}

// Builds a separate changelog search from the stored settings. A failed search and an empty one
// both give nullopt, with the failure visible only in the debug log, so missing notes do not
// surface as an error.
std::optional<result::Changelogs> Gitea::Changelog(const std::string& from, const std::string& to) {
  notes::Changelog c;
  c.URL = spec_.URL;
  c.Owner = spec_.Owner;
  c.Repository = spec_.Repository;
  c.Token = spec_.Token;
  c.VersionFilter = versionFilter_;
  auto found = c.Search(from, to);
  if (!found) {
    log::Debugf("failed to retrieve Gitea changelog: %s", found.error().message());
    return std::nullopt;
  }
  if (found->empty()) return std::nullopt;
  return *found;
}

// ---- GitLab

Result<std::unique_ptr<Gitlab>> Gitlab::New(const Value& value) {
  auto s = record::decodeAs<Spec>(value);
  if (!s) return fail(s.error());
  if (invalid(*s)) return fail("wrong GitLab configuration");
  auto c = scms::gitlab::client::New(s->URL, s->Username, s->Token);
  if (!c) return fail(c.error());
  auto [filter, st] = s->VersionFilter.Init();
  if (!st) return fail(st.error());
  // As for Gitea, the private constructor is reached from this static member.
  std::unique_ptr<Gitlab> r(new Gitlab());
  r->client_ = std::make_shared<scms::gitlab::client::Client>(std::move(*c));
  s->VersionFilter = filter;
  r->versionFilter_ = filter;
  r->spec_ = std::move(*s);
  return r;
}

Result<std::vector<Value>> Gitlab::listReleases() {
  // Created once outside the loop, so the time limit covers all pages together rather than each
  // one.
  http::Context ctx = http::Context::Background().WithTimeout(kLimit);
  std::vector<Value> releases;
  for (int page = 1; page != 0;) {
    utils::forgeclient::Request req;
    req.Path = scms::gitlab::client::ProjectPath(spec_.Owner, spec_.Repository) + "/releases";
    req.Query.Set("per_page", "30");
    req.Query.Set("page", std::to_string(page));
    auto resp = client_->Call(ctx, req);
    if (!resp) return fail(resp.error());
    auto body = resp->JSON();
    if (!body) return fail(body.error());
    // Only an explicit boolean true drops an entry; a missing or differently typed
    // upcoming_release keeps it.
    if (body->is_array())
      for (auto& r : *body)
        if (!(r.contains("upcoming_release") && r["upcoming_release"].is_boolean() &&
              r["upcoming_release"].get<bool>()))
          releases.push_back(std::move(r));
    // Page numbers must grow or the loop ends. After page 1, a NextPage of 2 continues with 2; a
    // NextPage of 0, or one that repeats the current page, sets 0 and stops, so a server cannot
    // keep the loop going by repeating a page.
    page = resp->NextPage > page ? resp->NextPage : 0;
  }
  return releases;
}

// Unlike the Gitea search, this returns only the windowed tags, and an age mismatch arrives as an
// error that Source recognises.
Result<std::vector<std::string>> Gitlab::SearchReleases(const core::age::Spec& window) {
  auto listed = listReleases();
  if (!listed) return fail(listed.error());
  std::vector<forgerefs::DatedName> entries;
  for (const auto& r : *listed) {
    forgerefs::DatedName e{forgerefs::TextOf(r, "tag_name"), forgerefs::TimeOf(r, "released_at")};
    // The release date decides, with the creation date as a fallback.
    if (e.Date.IsZero()) e.Date = forgerefs::TimeOf(r, "created_at");
    entries.push_back(std::move(e));
  }
  auto tags = forgerefs::Windowed(entries, window, "release", "releases", spec_.Owner + "/" + spec_.Repository);
  if (!tags) return fail(tags.error());
  // The listing is newest first and callers expect the oldest first: v3, v2, v1 becomes v1, v2,
  // v3.
  std::reverse(tags->begin(), tags->end());
  return tags;
}

Status Gitlab::Source(const Context&, const Resolver&, result::Source& out) {
  auto tags = SearchReleases(spec_.Age);
  if (!tags) {
    // The window is applied before the version filter here, so this skip means that no release at
    // all met the age, whatever the pattern.
    if (tags.error().is(core::age::ErrNoVersionMatchingAge)) {
      out.Result = result::SKIPPED;
      out.Description = "no GitLab release matches the age filter yet";
      return {};
    }
    return fail(errorf("searching GitLab releases: %w", tags.error()));
  }
  if (tags->empty()) return fail("no GitLab release found");
  auto v = versionFilter_.Search(*tags);
  // Shared by the two ways of finding nothing: the filter's own error and a match with an empty
  // version.
  auto notFound = [&] {
    return fail(format("no GitLab Release tag found matching pattern %q of kind %q", versionFilter_.Pattern,
                       versionFilter_.Kind));
  };
  if (!v) {
    if (v.error() == core::versionfilter::ErrNoVersionFound) return notFound();
    return fail(errorf("filtering GitLab release: %w", v.error()));
  }
  foundVersion_ = *v;
  if (v->GetVersion().empty()) return notFound();
  out.Result = result::SUCCESS;
  out.Information = v->GetVersion();
  out.Description = format("GitLab release tag %q found matching pattern %q of kind %q", v->GetVersion(),
                           versionFilter_.Pattern, versionFilter_.Kind);
  return {};
}

Status Gitlab::Condition(const Context&, const std::string& source, ScmHandler* scm, const Resolver&, bool& pass,
                         std::string& message) {
  pass = false;
  message.clear();
  if (scm) log::Warningf("Condition not supported for the plugin GitLab release");
  // No window is passed, so the age setting does not influence whether a release exists.
  auto tags = SearchReleases({});
  if (!tags) return fail(errorf("looking for GitLab release: %w", tags.error()));
  if (tags->empty()) {
    message = "no GitLab release found";
    return {};
  }
  std::string wanted = spec_.Tag.empty() ? source : spec_.Tag;
  pass = std::find(tags->begin(), tags->end(), wanted) != tags->end();
  message = pass ? format("GitLab release tag %q found", wanted)
                 : format("no GitLab release tag found matching pattern %q of kind %q", versionFilter_.Pattern,
                          versionFilter_.Kind);
  return {};
}

Status Gitlab::Target(const Context&, const std::string& source, ScmHandler*, const Resolver&, bool dryRun,
                      result::Target& out) {
  Wanted w = wantedOf(spec_, source);
  out.NewInformation = w.tag;
  // Every page: a tag beyond the newest releases must not be created twice.
  auto listed = listReleases();
  if (!listed) return fail(listed.error());
  for (const auto& r : *listed) {
    if (forgerefs::TextOf(r, "tag_name") != w.tag) continue;
    out.Result = result::SUCCESS;
    out.Information = w.tag;
    out.Description = format("GitLab release tag %q already exist", w.tag);
    return {};
  }
  out.Result = result::ATTENTION;
  out.Changed = true;
  if (dryRun) {
    out.Description = format("GitLab release tag %q doesn't exist, we need to create it", w.tag);
    return {};
  }
  if (spec_.Token.empty()) return fail(format("wrong configuration, missing parameter %q", "token"));
  utils::forgeclient::Request req;
  req.Method = "POST";
  req.Path = scms::gitlab::client::ProjectPath(spec_.Owner, spec_.Repository) + "/releases";
  req.Timeout = kLimit;
  // The commitish travels as "ref". Draft and Prerelease are not sent, as those settings apply to
  // Gitea only.
  req.JSON = Value{{"name", w.title}, {"tag_name", w.tag}, {"description", bodyOf(spec_)}, {"ref", w.commitish}};
  auto resp = client_->Do(http::Context::Background(), req);
  if (!resp) return fail(resp.error());
  if (resp->StatusCode >= 400) {
    std::string status = format("%d %s", resp->StatusCode, http::StatusText(resp->StatusCode));
    log::Debugf("RC: %q\nBody:\n%s", status, resp->Body);
    return fail(format("error from GitLab api: %v", status));
  }
  Value created = Value::parse(resp->Body, nullptr, false);
  // The link sits in a nested object, so its presence is tested first; without it the description
  // shows an empty link and the creation still counts as a success.
  std::string edit = created.is_object() && created.contains("_links") ? forgerefs::TextOf(created["_links"], "edit_url") : "";
  out.Description = format("GitLab Release %q successfully opened on %q", forgerefs::TextOf(created, "name"), edit);
  return {};
}

}  // namespace korvatine::plugins::resources::forgerelease
