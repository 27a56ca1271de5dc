// The golang resource: the download feed, the dated repository tags, source,
// condition and release notes.

#include "pkg/plugins/resources/go/language/language.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/json/json.hpp"
#include "lib/redact/redact.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/loopback.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/tmp/tmp.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

namespace korvatine::plugins::resources::go::language {

namespace age = core::age;

// Built on the first call and shared from then on, so the reference handed out stays valid.
const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("Version", &S::Version)
          .doc("version is the Go version a condition checks; empty: the source input")
          .omitEmpty(),
      field("VersionFilter", &S::VersionFilter)
          .doc("versionfilter picks the source's Go version (default: semver, pattern \"*\")")
          .omitEmpty(),
      field("Age", &S::Age)
          .doc("age is a release-age window; setting it dates releases by the tags of the Go source repository")
          .omitEmpty(),
  };
  return f;
}

namespace {

// The value of a test-only variable when it is an address of this machine.
std::string loopbackOverride(const char* variable, bool allowFile) {
  const char* v = std::getenv(variable);
  if (!v || !*v) return "";
  std::string text = strings::TrimSpace(v);
  auto u = url::Parse(text);
  // An address with user information is refused, as is one that does not parse. The empty string
  // returned tells SiteURL and SourceURL to use their built-in address.
  if (!u || u->user) return "";
  // A file address has no host to test, so it is accepted before the loopback check, and its text
  // is kept as given apart from surrounding spaces.
  if (allowFile && u->scheme == "file") return text;
  if (!url::LoopbackAddress(text)) return "";
  while (text.ends_with("/")) text.pop_back();
  return text;
}

// lstat looks at the entry itself, so a symbolic link does not count as a directory even when it
// leads to one. A path that cannot be examined counts as not owned.
bool isOwnedByUser(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Joins two kinds of failure into one status: git could not be run, or it ran and ended with a
// non-zero exit code.
Status git(const std::string& dir, const std::vector<std::string>& args) {
  utils::gitgeneric::RunOptions options;
  options.directory = dir;
  auto out = utils::gitgeneric::runGit(args, options);
  if (!out) return fail(out.error());
  if (out->exitCode != 0) return fail(utils::gitgeneric::gitError(*out));
  return {};
}

}  // namespace

std::string SiteURL() {
  // File addresses are refused here because the feed is fetched over HTTP. SourceURL permits them,
  // since git can fetch from a local repository.
  std::string test = loopbackOverride(kTestSiteVariable, false);
  return test.empty() ? std::string(kGoSiteURL) : test;
}

std::string SourceURL() {
  std::string test = loopbackOverride(kTestSourceVariable, true);
  return test.empty() ? std::string(kGoSourceURL) : test;
}

// Gives feed names the three-number form used in the later comparisons: "go1.22" loses its prefix
// and becomes "1.22.0", while "go1.21.5" becomes "1.21.5".
std::string normalizeFeedVersion(const std::string& version) {
  static const regexp::Regexp newMinorVersion = regexp::Regexp::MustCompile(R"(^(\d)*.(\d)*$)");
  std::string v = version.starts_with("go") ? version.substr(2) : version;
  if (newMinorVersion.MatchString(v)) v += ".0";
  return v;
}

Result<std::unique_ptr<Language>> Language::New(const Value& spec) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  std::unique_ptr<Language> l(new Language());
  l->spec_ = std::move(*s);
  // The default goes into versionFilter_ and not into spec_, so ReportConfig still shows the
  // settings as they were given.
  if (l->spec_.VersionFilter.IsZero()) {
    l->versionFilter_.Kind = "semver";
    l->versionFilter_.Pattern = "*";
  } else {
    l->versionFilter_ = l->spec_.VersionFilter;
  }
  l->httpClient_ = std::make_shared<http::Client>(core::httpclient::DefaultTransport());
  return l;
}

record::Any Language::ReportConfig() { return record::Any::of(spec_); }

// Gives two results: the returned list holds the stable releases in the feed, not cut down by the
// filter, and version_ holds the one the filter picked. Source uses the second and Condition the
// first. A filter that finds nothing is an error, even though the list was read.
Result<std::vector<std::string>> Language::versions(const Context&) {
  const std::string address = SiteURL() + kDownloadFeedPath;
  auto resp = httpClient_->Do(http::NewRequest("GET", address));
  if (!resp) {
    log::Errorf("something went wrong while getting go version data %q\n", resp.error().message());
    return fail(resp.error());
  }
  if (resp->statusCode >= 400) {
    // An error page is no feed: say who answered what, and decode nothing.
    resp->ReadBody();
    return fail(format("Go download feed %q returned HTTP %d", redact::URL(address), resp->statusCode));
  }
  auto body = resp->ReadBody();
  if (!body) {
    log::Errorf("%s", body.error().message());
    return fail(body.error());
  }
  auto doc = json::Parse(*body);
  if (!doc || !doc->is_array()) {
    Error e = doc ? Error("json: cannot unmarshal the Go download feed: not an array") : doc.error();
    log::Errorf("error unmarshalling json: %q", e.message());
    return fail(e);
  }
  std::vector<std::string> list;
  for (const auto& entry : *doc) {
    if (!entry.is_object()) continue;
    Info info;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      // Keys are compared in lower case, so "Version" and "version" both fill the field. A value
      // of the wrong type is passed over and does not fail the whole feed.
      const std::string key = strings::ToLowerASCII(it.key());
      if (key == "stable" && it->is_boolean()) info.Stable = it->get<bool>();
      if (key == "version" && it->is_string()) info.Version = it->get<std::string>();
    }
    if (info.Stable) list.push_back(normalizeFeedVersion(info.Version));
  }
  // Semantic-version order, so that "latest" means the newest release.
  list = core::versionfilter::SemverOrder(std::move(list));
  auto found = versionFilter_.Search(list);
  if (!found) {
    // Cleared so that a failed search does not leave the version of an earlier call behind.
    version_ = {};
    return fail(found.error());
  }
  version_ = *found;
  return list;
}

// Keeps a repository under the temporary directory that later calls reuse: it is set up on the
// first call and its tags are fetched on each one. Git is used in place of the feed because the
// age window needs a date for every version, which the tags supply.
Result<std::vector<datedVersion>> Language::getTagsFromRepository() {
  const std::string dir = fs::Join(core::tmp::Directory, "github/golang/go");
  const std::string address = SourceURL();
  utils::gitgeneric::GoGit g;
  if (fs::Exists(dir)) {
    // Only our own clone of the configured repository is reused: another
    // user's directory or another origin could feed us any tags.
    std::string origin;
    if (isOwnedByUser(dir)) {
      if (auto remotes = g.RemoteURLs(dir); remotes && remotes->count("origin")) origin = remotes->at("origin");
    }
    // `origin` stays empty when the directory belongs to someone else or has no such remote, so
    // those cases fail this comparison as well. The directory is left for the user to remove.
    if (origin != address)
      return fail(format("directory %q does not hold this user's clone of %q; remove it to clone again", dir,
                         redact::URL(address)));
  } else {
    if (auto st = fs::MkdirAll(dir, 0700); !st) return fail(st.error());
    if (auto st = git(dir, {"init", "--quiet"}); !st) return fail(st.error());
    if (auto st = git(dir, {"remote", "add", "origin", address}); !st) return fail(st.error());
  }
  // The explicit refspec fetches the tags, so automatic tag following is turned off. Depth 1
  // leaves out the history behind each tag, which is not needed for a name and a date, and the
  // forced update lets a tag moved upstream replace the local one.
  if (auto st = git(dir, {"fetch", "--quiet", "--depth=1", "--force", "--no-tags", "origin",
                          "+refs/tags/*:refs/tags/*"});
      !st)
    return fail(st.error());
  std::vector<datedVersion> out;
  auto tags = g.TagRefs(dir);
  if (!tags) {
    // A repository without tags is an empty list and not a failure. The case is recognised by its
    // message text, so the two wordings must stay the same.
    if (tags.error().message() == "no tag found") return out;
    return fail(tags.error());
  }
  for (const auto& t : *tags) {
    std::string name = t.Name.starts_with("go") ? t.Name.substr(2) : t.Name;
    // Names that are not strict semantic versions are logged and dropped, so one odd tag does not
    // stop the search. The "go" prefix has to go first: "go1.22.1" is parsed as "1.22.1".
    auto v = semver::Version::ParseStrict(name);
    if (!v) {
      log::Debugf("ignoring version %q from repository due to invalid semantic version format: %q\n", t.Name,
                  v.error().message());
      continue;
    }
    out.push_back(datedVersion{*v, t.When});
  }
  return out;
}

// Picks from the dated versions and stores the choice in version_. The status travels beside the
// list instead of replacing it, because Condition still needs the list in one of the failing
// cases.
std::pair<std::vector<std::string>, Status> Language::searchDatedVersions(std::vector<datedVersion> dated) {
  std::stable_sort(dated.begin(), dated.end(),
                   [](const datedVersion& a, const datedVersion& b) { return a.version.LessThan(b.version); });
  std::vector<std::string> all, inWindow;
  // Read once, so every version is measured against the same moment.
  const timefmt::Time now = timefmt::Now();
  for (const auto& d : dated) {
    all.push_back(d.version.Original());
    if (spec_.Age.Matches(d.released, now)) {
      inWindow.push_back(d.version.Original());
    } else {
      log::Debugf("ignoring version %q from repository because it doesn't match the age filter (released on %s)\n",
                  d.version.Original(), d.released.Format(timefmt::RFC3339));
    }
  }
  // Both lists are passed, in ascending version order, so the search can tell a filter that
  // matches nothing from one whose matches all lie outside the age window.
  auto found = age::Search(versionFilter_, all, inWindow);
  if (!found) {
    version_ = {};
    // Versions inside the window may exist even though none of them fits the filter, so they are
    // returned with the error. Other errors return an empty list.
    if (found.error().is(age::ErrNoVersionMatchingAge)) return {inWindow, fail(found.error())};
    return {{}, fail(found.error())};
  }
  version_ = *found;
  return {inWindow, {}};
}

Status Language::Source(const Context& ctx, const Resolver&, core::result::Source& result) {
  if (!hasAge()) {
    if (auto v = versions(ctx); !v) return fail(errorf("searching golang version: %w", v.error()));
  } else {
    auto dated = getTagsFromRepository();
    // The list is dropped here, since the search has already left its choice in version_.
    Status st = dated ? searchDatedVersions(std::move(*dated)).second : Status(fail(dated.error()));
    if (!st) {
      if (st.error().is(age::ErrNoVersionMatchingAge)) {
        log::Debugf("%s", st.error().message());
        // A release still outside the window is a matter of waiting, so the source is skipped and
        // the call succeeds. Information is not set in this case.
        result.Result = core::result::SKIPPED;
        result.Description = "no Golang version matching the version filter matches the age filter yet";
        return {};
      }
      return fail(errorf("searching golang version from repository: %w", st.error()));
    }
  }
  const std::string found = version_.OriginalVersion;
  if (found.empty()) return fail(format("no Golang version found matching pattern %q", spec_.VersionFilter.Pattern));
  result.Information = found;
  result.Result = core::result::SUCCESS;
  result.Description = format("Golang version %s found", found);
  return {};
}

// The configured version wins over the source input, and having neither is an error. A version
// that is not in the list is a normal answer: `pass` stays false and the call succeeds.
Status Language::Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver&, bool& pass,
                           std::string& message) {
  pass = false;
  if (scm) log::Debugf("scm is not supported");
  const std::string version = spec_.Version.empty() ? source : spec_.Version;
  if (version.empty()) return fail("no version defined");
  std::vector<std::string> list;
  if (!hasAge()) {
    auto v = versions(ctx);
    if (!v) return fail(errorf("searching golang version: %w", v.error()));
    list = std::move(*v);
  } else {
    auto dated = getTagsFromRepository();
    if (!dated) return fail(errorf("searching golang version: %w", dated.error()));
    auto [inWindow, st] = searchDatedVersions(std::move(*dated));
    // The age error is let through because the question is whether one given version is available,
    // not which one the filter would pick. The list that came with the error still answers it.
    if (!st && !st.error().is(age::ErrNoVersionMatchingAge))
      return fail(errorf("searching golang version: %w", st.error()));
    list = std::move(inWindow);
  }
  // The text must be equal: feed entries have three numbers, so asking for "1.22" does not find
  // "1.22.0".
  if (std::find(list.begin(), list.end(), version) != list.end()) {
    pass = true;
    message = format("Golang version %q available", version);
  } else {
    message = format("golang version %q doesn't exist", version);
  }
  return {};
}

Language::Language() : NoTarget("Target not supported for the plugin Go") {}

// Builds the note from `to` without any request; `from` matters just for the test that both are
// empty. A `to` that is not a version is logged and gives no note.
std::optional<core::result::Changelogs> Language::Changelog(const std::string& from, const std::string& to) {
  if (from.empty() && to.empty()) return std::nullopt;
  auto v = semver::Version::Parse(to);
  if (!v) {
    log::Errorf("failing parsing to version %q - %q", to, v.error().message());
    return std::nullopt;
  }
  core::result::Changelog note;
  // Patch releases share one page with a section for each minor version, so "1.22.3" links to the
  // anchor "go1.22.minor" and keeps its full number as the title.
  if (v->Patch() != 0) {
    note.URL = format("%s/doc/devel/release#go%d.%d.minor", SiteURL(), v->Major(), v->Minor());
    note.Title = v->String();
    note.Body = format("Golang changelog for version %q is available on %q", note.Title, redact::URL(note.URL));
  } else {
    // A zero patch means the first release of a minor version, which has its own page: both "1.22"
    // and "1.22.0" lead to "/doc/go1.22" with the title "1.22".
    note.URL = format("%s/doc/go%d.%d", SiteURL(), v->Major(), v->Minor());
    note.Title = format("%d.%d", v->Major(), v->Minor());
    note.Body = format("Golang changelog for version \"%d.%d\" is available on %q", v->Major(), v->Minor(),
                       redact::URL(note.URL));
  }
  return core::result::Changelogs{note};
}

}  // namespace korvatine::plugins::resources::go::language
