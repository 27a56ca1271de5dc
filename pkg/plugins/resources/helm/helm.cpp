// The helmchart resource: settings, construction, source and condition on
// chart repositories and OCI registries.

#include "pkg/plugins/resources/helm/helm.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"
#include "lib/oci/manifest.hpp"
#include "lib/oci/registry.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::helm {

namespace {

constexpr std::string_view kOCIScheme = "oci://";

// The comparison is case-sensitive. An address that matches neither this prefix nor the http ones
// is read as a path on disk.
bool isOCI(const std::string& u) { return u.starts_with(kOCIScheme); }
bool isHTTP(const std::string& u) { return u.starts_with("https://") || u.starts_with("http://"); }

}  // namespace

// The table is built on the first call and shared by later ones. It only describes defaults: the
// semver filter, for one, is set in New.
const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("File", &S::File)
          .doc("file is the file of the chart directory that a target edits, relative to that directory; "
               "values.yaml by default")
          .omitEmpty(),
      field("Key", &S::Key)
          .doc("key is the key that a target sets in that file, such as $.image.tag")
          .omitEmpty(),
      field("Name", &S::Name)
          .doc("name is the chart's name for sources and conditions, and the chart directory for targets")
          .omitEmpty(),
      field("SkipPackaging", &S::SkipPackaging)
          .doc("skippackaging makes a target leave out the update of the chart's dependencies")
          .omitEmpty(),
      field("URL", &S::URL)
          .doc("url is where versions are read: oci://host/path for an OCI registry, an http(s) chart repository, "
               "or a repository directory (or its index.yaml) on disk")
          .omitEmpty(),
      field("Value", &S::Value).doc("value is written by a target instead of the source value").omitEmpty(),
      field("Version", &S::Version)
          .doc("version is the version or version constraint a condition checks; the source value when empty")
          .omitEmpty(),
      field("VersionIncrement", &S::VersionIncrement)
          .doc("versionincrement is how a target bumps the chart version: a comma-separated list of major, minor "
               "and patch, or one of auto and none; minor by default")
          .omitEmpty(),
      field("AppVersion", &S::AppVersion)
          .doc("appversion makes a target also set the chart's appVersion to the written value")
          .omitEmpty(),
      field("VersionFilter", &S::VersionFilter).doc("versionfilter picks the version; semver by default").omitEmpty(),
      field("InlineKeyChain", &S::InlineKeyChain).embed(),
  };
  return f;
}

std::string maskURL(const std::string& address) {
  auto u = url::Parse(address);
  // Addresses that don't parse, carry user information, or lack a query or a scheme are left to
  // redact::URL.
  if (!u || u->user || u->rawQuery.empty() || u->scheme.empty()) return redact::URL(address);
  std::vector<std::string> parts = strings::Split(u->rawQuery, "&");
  for (auto& p : parts) {
    size_t eq = p.find('=');
    if (eq != std::string::npos && eq + 1 < p.size()) p = p.substr(0, eq + 1) + "****";
  }
  u->rawQuery = strings::Join(parts, "&");
  return u->String();
}

// Decodes and checks the settings before handing out a chart, so bad settings fail here and not in
// the middle of a run.
Result<std::unique_ptr<Chart>> Chart::New(const Value& spec) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  // The default kind has to be in place before Init, which builds the filter used by the searches
  // from these settings.
  if (s->VersionFilter.Kind.empty()) s->VersionFilter.Kind = "semver";
  std::unique_ptr<Chart> c(new Chart());
  auto [filter, st] = s->VersionFilter.Init();
  if (!st) return fail(st.error());
  c->versionFilter_ = std::move(filter);
  if (auto v = s->InlineKeyChain.Validate(); !v) return fail(v.error());
  c->registry_ = utils::docker::RegistryAccess::New(s->InlineKeyChain);
  // The move comes last because the key chain is still read from s for the registry access above.
  c->spec_ = std::move(*s);
  return c;
}

// Works on a copy, since later requests still need the real address and credentials in spec_. The
// report gets the masked address and an empty key chain.
record::Any Chart::ReportConfig() {
  Spec shown = spec_;
  shown.URL = maskURL(shown.URL);
  shown.InlineKeyChain = {};
  return record::Any::of(shown);
}

// ------------------------------------------------------------------ source

Status Chart::Source(const Context&, const Resolver& resolver, core::result::Source& result) {
  if (isOCI(spec_.URL)) return OCISource(result);
  return source(resolver, result);
}

Status Chart::source(const Resolver& resolver, core::result::Source& result) {
  Result<IndexFile> index;
  if (isHTTP(spec_.URL)) {
    index = GetRepoIndexFromURL();
    if (!index) return fail(errorf("getting repo index from url: %w", index.error()));
  } else {
    index = GetRepoIndexFromFile(resolver);
    if (!index) return fail(errorf("getting repo index from file: %w", index.error()));
  }
  // The index was read with the real address; from here on only the masked one goes into messages.
  const std::string shownURL = maskURL(spec_.URL);
  auto it = index->Entries.find(spec_.Name);
  // A chart that is listed without versions counts as not found, the same as one that isn't
  // listed.
  if (it == index->Entries.end() || it->second.empty())
    return fail(format("helm chart %q not found from Helm Chart repository %q", spec_.Name, shownURL));
  std::vector<std::string> versions;
  // The filter gets the versions in reverse index order: entries 1.1.0, 1.0.1, 1.0.0 are passed as
  // 1.0.0, 1.0.1, 1.1.0. This matters to a filter that picks by position, for which the last
  // element is the index's first entry.
  for (auto e = it->second.rbegin(); e != it->second.rend(); ++e) versions.push_back(e->Version);
  auto found = versionFilter_.Search(versions);
  if (!found) return fail(errorf("filtering version: %w", found.error()));
  // Stored before the check for an empty version, so after that failure foundVersion_ holds the
  // empty result and not an earlier one.
  foundVersion_ = *found;
  if (found->GetVersion().empty()) return fail(format("no Helm Chart version found for %q", spec_.Name));
  result.Information = found->GetVersion();
  result.Result = core::result::SUCCESS;
  result.Description =
      format("Helm Chart %q version %q is found from repository %q", spec_.Name, found->GetVersion(), shownURL);
  return {};
}

std::string Chart::ociRepository() const {
  std::string rest = spec_.URL.substr(kOCIScheme.size());
  // Path elements joined by one slash; empty ones and trailing slashes go.
  std::vector<std::string> parts;
  for (const auto& p : strings::Split(rest + "/" + spec_.Name, "/"))
    if (!p.empty()) parts.push_back(p);
  return strings::Join(parts, "/");
}

Result<oci::Reference> Chart::ociReference(const std::string& text) const { return oci::ParseNormalizedReference(text); }

Status Chart::OCISource(core::result::Source& result) {
  const std::string repoText = ociRepository();
  auto ref = ociReference(repoText);
  if (!ref) return fail(errorf("invalid OCI Helm chart %s: %w", repoText, ref.error()));
  // Listing a large repository takes a while: say what the run waits for.
  log::Infof("Searching versions for Helm chart %q", ref->Name());
  // The access options are looked up for this reference, so they can depend on the registry it
  // names.
  oci::Repository repo(*ref, registry_.Options(*ref));
  auto tags = repo.Tags();
  if (!tags) return fail(errorf("unable to list versions for OCI Helm chart %s: %w", ref->Name(), tags.error()));
  // Unlike the index versions in source(), the tags are passed on in the order the registry lists
  // them.
  auto found = versionFilter_.Search(*tags);
  if (!found) return fail(errorf("filtering OCI helm chart version: %w", found.error()));
  foundVersion_ = *found;
  if (found->GetVersion().empty())
    return fail(format("no OCI Helm chart version found matching pattern %q", versionFilter_.Pattern));
  result.Information = found->GetVersion();
  result.Description = format("OCI version %q found matching pattern %q", found->GetVersion(), versionFilter_.Pattern);
  result.Result = core::result::SUCCESS;
  return {};
}

// --------------------------------------------------------------- condition

Status Chart::Condition(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver, bool& pass,
                        std::string& message) {
  // Starts from false, so a return with an error never leaves a stale pass. A chart that isn't
  // there is a successful check with pass false; an error means that the check couldn't be made.
  pass = false;
  if (isOCI(spec_.URL)) return OCICondition(source, pass, message);
  return condition(source, resolver, pass, message);
}

Status Chart::condition(const std::string& source, const Resolver& resolver, bool& pass, std::string& message) {
  // Each call checks its own version: the source value is never kept in the
  // settings, so a later call with another value is not answered for this one.
  std::string version = source;
  // A version in the settings wins over the source value, which is then ignored.
  if (!spec_.Version.empty()) {
    log::Infof("Version %v, already defined from configuration file", spec_.Version);
    version = spec_.Version;
  }
  // Failing to read the index is an error, not a negative answer, since it says nothing about the
  // chart.
  Result<IndexFile> index = isHTTP(spec_.URL) ? GetRepoIndexFromURL() : GetRepoIndexFromFile(resolver);
  if (!index) return fail(index.error());
  // With neither a configured version nor a source value, the messages leave out the version part.
  const std::string suffix = version.empty() ? "" : format(" for version '%s'", version);
  const std::string shownURL = maskURL(spec_.URL);
  auto entry = index->Get(spec_.Name, version);
  // Whatever Get reports is answered as "not available". The reason goes only to the debug log, so
  // look there when a listed chart is denied.
  if (!entry) {
    log::Debugf("%s", entry.error().message());
    message = format("the Helm chart %q isn't available on %s%s", spec_.Name, shownURL, suffix);
    return {};
  }
  pass = true;
  message = format("Helm Chart %q is available on %s%s", spec_.Name, shownURL, suffix);
  return {};
}

Status Chart::OCICondition(const std::string& source, bool& pass, std::string& message) {
  pass = false;
  // The version is used directly as the tag, as in "host/charts/app:1.2.0"; the registry's tags
  // aren't listed or filtered here.
  const std::string text = ociRepository() + ":" + (spec_.Version.empty() ? source : spec_.Version);
  auto ref = ociReference(text);
  if (!ref) return fail(errorf("invalid artifact %s: %w", text, ref.error()));
  oci::Repository repo(*ref, registry_.Options(*ref));
  auto head = repo.Resolve(ref->Reference);
  if (!head) {
    // Only a 404 means that the chart doesn't exist. Other failures, such as a 401 or a 500, are
    // returned as errors so that a refused login or an outage isn't mistaken for a missing chart.
    if (oci::StatusCode(head.error()) == 404) {
      message = format("the OCI Helm chart %s doesn't exist", ref->String());
      return {};
    }
    return fail(head.error());
  }
  pass = true;
  message = format("The OCI Helm chart %s exists and is available", ref->String());
  return {};
}

}  // namespace korvatine::plugins::resources::helm
