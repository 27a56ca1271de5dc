// The maven resource: settings, repositories, source and condition.

#include "pkg/plugins/resources/maven/maven.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/loopback.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/text/text.hpp"

namespace korvatine::plugins::resources::maven {

namespace {

constexpr std::string_view kMetadataFile = "maven-metadata.xml";

// "the repository X" or "the repositories X, Y".
std::string repositoriesPhrase(const std::vector<std::string>& locations) {
  if (locations.size() == 1) return "the repository " + locations[0];
  return "the repositories " + strings::Join(locations, ", ");
}

}  // namespace

std::string MavenCentralRepository() {
  if (auto test = url::LoopbackAddressFromEnv(kTestCentralVariable)) return test->String();
  return kMavenCentralRepository;
}

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("URL", &S::URL).doc("url is deprecated: put its content in front of repository").omitEmpty(),
      field("Repository", &S::Repository)
          .doc("repository is the one Maven repository searched; repositories is then ignored")
          .omitEmpty(),
      field("Repositories", &S::Repositories)
          .doc("repositories are searched in order; Maven central is added unless one of them is on its host")
          .omitEmpty(),
      field("GroupID", &S::GroupID).doc("groupid of the artifact").omitEmpty(),
      field("ArtifactID", &S::ArtifactID).doc("artifactid of the artifact").omitEmpty(),
      field("Version", &S::Version)
          .doc("version the condition looks for; default: the source value")
          .omitEmpty(),
      field("VersionFilter", &S::VersionFilter)
          .doc("versionfilter picks the latest version; none takes the metadata file's latest version")
          .omitEmpty(),
      field("Age", &S::Age)
          .doc("age is the release-age window, judged by the date of each version's POM file")
          .omitEmpty(),
  };
  return f;
}

Result<std::string> joinURL(const std::vector<std::string>& parts) {
  if (parts.empty()) return std::string();
  std::string first = parts[0];
  if (!first.starts_with("https://") && !first.starts_with("http://")) first = "https://" + first;
  if (first.ends_with("/")) first.pop_back();
  auto u = url::Parse(first);
  if (!u) return fail(u.error());
  // Refused here, before a request to a garbled address.
  if (u->Hostname().empty())
    return fail(format("invalid repository URL %q: no host name", redact::URL(parts[0])));
  if (parts.size() == 1) return first;
  std::string joined;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    joined = joined.empty() ? parts[i] : fs::Join(joined, parts[i]);
  }
  return u->String() + "/" + (joined.empty() ? "" : fs::Clean(joined));
}

Result<std::string> trimUsernamePasswordFromURL(const std::string& metadataURL) {
  auto u = url::Parse(metadataURL);
  if (!u) return fail(u.error());
  return u->scheme + "://" + u->Hostname() + u->path;
}

std::string repositoryURL(const std::string& metadataURL) {
  // The file name ends the path, which a query may follow.
  if (auto u = url::Parse(metadataURL); u && u->path.ends_with(kMetadataFile)) {
    u->path.resize(u->path.size() - kMetadataFile.size());
    u->rawPath.clear();
    return redact::URL(u->String());
  }
  std::string s = metadataURL;
  if (s.ends_with(kMetadataFile)) s.resize(s.size() - kMetadataFile.size());
  return redact::URL(s);
}

Result<std::unique_ptr<Maven>> Maven::New(const Value& raw) {
  auto decoded = record::decodeAs<Spec>(raw);
  if (!decoded) return fail(decoded.error());
  Spec s = std::move(*decoded);

  if (!s.URL.empty()) {
    log::Warningf("Parameter %q is deprecate, please prefix its content to parameter %q", "URL", "repository");
    // A url that does not join fails here rather than leaving the other repositories to be searched silently.
    auto joined = joinURL({s.URL, s.Repository});
    if (!joined) return fail(joined.error());
    s.Repository = *joined;
  }
  auto normalise = [](std::string& repository) -> Status {
    if (repository.empty()) return {};
    auto joined = joinURL({repository});
    if (!joined) return fail(joined.error());
    repository = *joined;
    return {};
  };
  if (auto st = normalise(s.Repository); !st) return fail(st.error());
  for (auto& r : s.Repositories)
    if (auto st = normalise(r); !st) return fail(st.error());

  if (auto st = s.Age.Validate(); !st) return fail(errorf("wrong age spec: %w", st.error()));

  core::versionfilter::Filter filter = s.VersionFilter;
  if (filter.IsZero()) filter.Kind = "latest";
  auto [completed, st] = filter.Init();
  if (!st) return fail(st.error());

  std::unique_ptr<Maven> m(new Maven());
  m->webClient = utils::mavenmetadata::NewHTTPClient();

  std::string groupPath = strings::ReplaceAll(s.GroupID, ".", "/");
  auto addReader = [&](const std::string& repository) -> Status {
    auto u = url::Parse(repository);
    if (!u) return fail(u.error());
    u->path = fs::Join({u->path, groupPath, s.ArtifactID, kMetadataFile});
    u->rawPath.clear();
    m->metadataHandlers.push_back(
        std::make_unique<utils::mavenmetadata::DefaultHandler>(u->String(), completed, m->webClient));
    return {};
  };
  if (!s.Repository.empty()) {
    if (auto added = addReader(s.Repository); !added) return fail(added.error());
  } else {
    const std::string central = MavenCentralRepository();
    std::string centralHost;
    if (auto cu = url::Parse(central)) centralHost = cu->Hostname();
    bool centralListed = false;
    for (const auto& r : s.Repositories) {
      if (auto added = addReader(r); !added) return fail(added.error());
      if (auto ru = url::Parse(r); ru && ru->Hostname() == centralHost) centralListed = true;
    }
    if (!centralListed)
      if (auto added = addReader(central); !added) return fail(added.error());
  }
  m->spec = std::move(s);
  return m;
}

Status Maven::Validate() const {
  if (!spec.Repository.empty() && !spec.Repositories.empty()) {
    log::Errorf("parameter %q and %q are mutually exclusive", "repository", "repositories");
    return fail(ErrWrongSpec);
  }
  return {};
}

std::vector<std::string> Maven::metadataLocations() const {
  std::vector<std::string> out;
  for (const auto& h : metadataHandlers) out.push_back(h->GetMetadataURL());
  return out;
}

record::Any Maven::ReportConfig() {
  Spec shown = OnlyKeys(spec, &Spec::GroupID, &Spec::ArtifactID, &Spec::Version, &Spec::Age);
  shown.URL = redact::URL(spec.URL);
  shown.Repository = redact::URL(spec.Repository);
  for (const auto& r : spec.Repositories) shown.Repositories.push_back(redact::URL(r));
  return record::Any::of(shown);
}

Status Maven::Source(const Context&, const Resolver&, core::result::Source& result) {
  const bool windowed = !spec.Age.IsZero();
  std::vector<Error> errs;
  std::vector<std::string> undated;
  for (const auto& handler : metadataHandlers) {
    std::string display;
    if (auto d = trimUsernamePasswordFromURL(handler->GetMetadataURL()); d) display = *d;
    else log::Errorf("Trying to parse Maven metadata url: %s", d.error().message());

    auto latest = windowed ? versionMatchingAge(*handler) : handler->GetLatestVersion();
    if (!latest) {
      errs.push_back(latest.error());
      if (latest.error().is(errNoReleaseDate)) undated.push_back(repositoryURL(handler->GetMetadataURL()));
      if (latest.error().is(core::age::ErrNoVersionMatchingAge))
        log::Debugf("getting latest version: %v", latest.error().message());
      else
        log::Warningf("getting latest version: %v", latest.error().message());
      continue;
    }
    if (latest->empty()) continue;
    result.Result = core::result::SUCCESS;
    result.Information = *latest;
    result.Description = format("%s is %s on the Maven repository at %s",
                                windowed ? "Latest version matching the age filter" : "Latest version", *latest, display);
    return {};
  }

  bool ageHold = !errs.empty();
  bool ageKind = false;
  for (const auto& e : errs) {
    bool age = e.is(core::age::ErrNoVersionMatchingAge) || e.is(errNoReleaseDate);
    ageKind = ageKind || age;
    if (!age && !e.is(core::text::ErrNotFound)) ageHold = false;
  }
  if (ageHold && ageKind) {
    result.Result = core::result::SKIPPED;
    if (!undated.empty())
      result.Description = format("the age filter can't be applied to the Maven artifact %s/%s, as %s reports no "
                                  "release date: remove it",
                                  spec.GroupID, spec.ArtifactID, repositoriesPhrase(undated));
    else
      result.Description =
          format("no version of the Maven artifact %s/%s matches the age filter yet", spec.GroupID, spec.ArtifactID);
    return {};
  }
  result.Result = core::result::FAILURE;
  if (!errs.empty())
    return fail(errorf("no latest version for the Maven Artifact %s/%s: %w", spec.GroupID, spec.ArtifactID,
                       joinErrors(errs)));
  return fail(format("no latest version for the Maven Artifact %s/%s", spec.GroupID, spec.ArtifactID));
}

Status Maven::Condition(const Context&, const std::string& source, ScmHandler* scm, const Resolver&, bool& pass,
                        std::string& message) {
  pass = false;
  if (scm) log::Warningf("SCM configuration is not supported for maven condition, aborting");
  // The looked-for version stays local: a later call with another source value looks for that one.
  const std::string version = spec.Version.empty() ? source : spec.Version;
  const bool windowed = !spec.Age.IsZero();

  std::vector<Error> errs;
  std::string pending;
  std::vector<std::string> undated;
  for (const auto& handler : metadataHandlers) {
    auto display = trimUsernamePasswordFromURL(handler->GetMetadataURL());
    if (!display) return fail(format("trying to parse Maven metadata url: %s", display.error().message()));

    auto versions = handler->GetVersions();
    if (!versions) {
      // A repository without the artifact is no answer: the next one may have it.
      if (versions.error().is(core::text::ErrNotFound)) {
        log::Debugf("Maven artifact (%s/%s) not found on %s", spec.GroupID, spec.ArtifactID, *display);
        continue;
      }
      return fail(versions.error());
    }
    if (std::find(versions->begin(), versions->end(), version) == versions->end()) continue;
    if (!windowed) {
      pass = true;
      message = format("Version %s is available on the Maven Repository (%s)", version, *display);
      return {};
    }
    auto date = releaseDate(handler->GetMetadataURL(), version);
    if (!date) {
      errs.push_back(date.error());
      continue;
    }
    if (!*date) {
      undated.push_back(repositoryURL(handler->GetMetadataURL()));
      continue;
    }
    if (spec.Age.Matches(**date)) {
      pass = true;
      message = format("Version %s is available on the Maven Repository (%s)", version, *display);
      return {};
    }
    pending = format("Version %s released on %s does not match the age filter for Maven artifact (%s/%s) on the "
                     "Maven Repository (%s)",
                     version, (*date)->String(), spec.GroupID, spec.ArtifactID,
                     repositoryURL(handler->GetMetadataURL()));
  }
  if (!errs.empty()) return fail(joinErrors(errs));
  if (!pending.empty()) {
    message = pending;
    return {};
  }
  if (!undated.empty()) {
    message = format("Version %s of Maven artifact (%s/%s) has no release date on %s, so the age filter can't be "
                     "applied: remove it",
                     version, spec.GroupID, spec.ArtifactID, repositoriesPhrase(undated));
    return {};
  }
  message = format("Version %s is not found for Maven artifact (%s/%s)", version, spec.GroupID, spec.ArtifactID);
  return {};
}

Maven::Maven() : NoTarget("Target not supported for the plugin Maven") {}

}  // namespace korvatine::plugins::resources::maven
