// The temurin resource: settings, the API operations, source, condition and
// release notes.

#include "pkg/plugins/resources/temurin/temurin.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/json/json.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/loopback.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::temurin {

namespace {

// Returned both for a release list that cannot be decoded and for an empty one in Source; the
// debug log tells the two apart.
const char kNoRelease[] = "[temurin] No release found matching provided criteria. Use '--debug' to get details";

// Ends the messages about names missing from a list the API returned. The release type has two
// fixed values, so its message names them instead.
std::string docPointer() { return format(" (check %s for valid list)", TypesDocumentationURL); }

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// The response as a debug line shows it; the body is not read here.
std::string describeResponse(const http::Response& r) {
  std::string header;
  // Fields are separated by one space and values bracketed, as in "A:[1] B:[2]".
  for (const auto& [k, v] : r.header.Fields()) header += (header.empty() ? "" : " ") + k + ":[" + v + "]";
  return format("&{Status:%s StatusCode:%d Header:map[%s] ContentLength:%d}", r.status, r.statusCode, header,
                r.contentLength);
}

// A missing or null key gives an empty list. A value that is not a list, or a single element that
// is not an integer, fails the whole field, and the error names the key.
Result<std::vector<long long>> intList(const Value& v, const char* key) {
  std::vector<long long> out;
  if (!v.contains(key) || v[key].is_null()) return out;
  if (!v[key].is_array()) return fail(format("%s is not a list", key));
  for (const auto& e : v[key]) {
    if (!e.is_number_integer()) return fail(format("%s holds a value that is not an integer", key));
    out.push_back(e.get<long long>());
  }
  return out;
}

// Missing and null both read as 0, so a version answer with just "major": 17 becomes 17.0.0. A
// value of another type is an error.
Result<long long> intField(const Value& v, const char* key) {
  if (!v.contains(key) || v[key].is_null()) return 0LL;
  if (!v[key].is_number_integer()) return fail(format("%s is not an integer", key));
  return v[key].get<long long>();
}

// One element that is not a string rejects the whole list instead of being skipped, so a name is
// not silently lost from a lookup.
Result<std::vector<std::string>> textList(const Value& v) {
  if (!v.is_array()) return fail(Error("the answer is not a list"));
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return fail(Error("the list holds a value that is not a text"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

// New stores the result in apiURL_, and the request method puts it in front of each path.
std::string APIBase() { return url::ServiceBaseAddress(TestURLVariable, DefaultAPIURL); }

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  // Built on the first call and returned by reference afterwards; C++ makes the initialisation of
  // a local static thread-safe.
  static const record::Fields<S> f{
      field("ReleaseLine", &S::ReleaseLine)
          .doc("releaseline is \"feature\" to follow feature releases; any other value follows long-term-support "
               "releases")
          .omitEmpty(),
      field("ReleaseType", &S::ReleaseType)
          .doc("releasetype is \"ga\" (stable builds, the default) or \"ea\" (nightly builds)")
          .omitEmpty(),
      field("FeatureVersion", &S::FeatureVersion)
          .doc("featureversion is one Java feature version to search (17, 21); excludes specificversion")
          .omitEmpty(),
      field("Result", &S::Result)
          .doc("result is what the source returns: \"version\" (default), \"installer_url\", \"checksum_url\" or "
               "\"signature_url\"")
          .omitEmpty(),
      field("Architecture", &S::Architecture)
          .doc("architecture is the CPU architecture, one of the API's names (default \"x64\"); excludes platforms")
          .omitEmpty(),
      field("ImageType", &S::ImageType).doc("imagetype is the image type of the build (default \"jdk\")").omitEmpty(),
      field("OperatingSystem", &S::OperatingSystem)
          .doc("operatingsystem is one of the API's operating-system names (default \"linux\"); excludes platforms")
          .omitEmpty(),
      field("SpecificVersion", &S::SpecificVersion)
          .doc("specificversion is a version to find (17.0.8); excludes featureversion")
          .omitEmpty(),
      field("Project", &S::Project).doc("project is the project of the build (default \"jdk\")").omitEmpty(),
      field("Platforms", &S::Platforms)
          .doc("platforms are the platforms the condition checks, each \"<operating system>/<architecture>\"")
          .omitEmpty(),
  };
  return f;
}

// Needs the API to be reachable: architecture and operating system are checked against two lists
// fetched here, and a failed fetch fails construction. The exclusion checks come before the
// requests, so a contradictory manifest is refused without network traffic.
Result<std::unique_ptr<Temurin>> Temurin::New(const Value& specMap) {
  auto decoded = record::decodeAs<Spec>(specMap);
  if (!decoded) return fail(decoded.error());
  Spec s = std::move(*decoded);
  // Has to run before the defaults are filled in. Afterwards Architecture would be "x64" and
  // OperatingSystem "linux", and a manifest that gives platforms alone would look as if it had set
  // both.
  if (!s.Platforms.empty()) {
    if (!s.Architecture.empty())
      return fail(Error("[temurin] `spec.platform` and `spec.architecture` are mutually exclusive"));
    if (!s.OperatingSystem.empty())
      return fail(Error("[temurin] `spec.platform` and `spec.operatingsystem` are mutually exclusive"));
  }
  if (s.Result.empty()) s.Result = "version";
  if (s.Architecture.empty()) s.Architecture = "x64";
  if (s.Project.empty()) s.Project = "jdk";
  if (s.OperatingSystem.empty()) s.OperatingSystem = "linux";
  if (s.ImageType.empty()) s.ImageType = "jdk";
  if (s.ReleaseType.empty()) s.ReleaseType = "ga";
  // Zero stands for an absent featureversion, so the pair conflicts only when the number is not 0.
  if (!s.SpecificVersion.empty() && s.FeatureVersion != 0)
    return fail(Error(
        "[temurin] resource with both 'specificversion' and 'featureversion' specified which are mutually exclusive"));

  std::unique_ptr<Temurin> t(new Temurin());
  // Spec, base address and client have to be in place before the first apiGetNames call below,
  // which already sends a request through them.
  t->spec_ = std::move(s);
  t->apiURL_ = APIBase();
  t->apiWebClient_ = std::make_shared<http::Client>(core::httpclient::DefaultTransport());
  // Download addresses are the redirect's Location: the redirect is the answer.
  t->apiWebRedirectionClient_ = std::make_shared<http::Client>(
      core::httpclient::DefaultTransport(),
      [](const http::Request&, const std::vector<http::Request>&) -> Status { return fail(http::ErrUseLastResponse); });

  auto archs = t->apiGetNames("/types/architectures", "something went wrong while getting Temurin API available architectures %q",
                              "something went wrong while decoding response from Temurin API available architectures %q");
  if (!archs) return fail(archs.error());
  const Spec& sp = t->spec_;
  // When platforms are given this checks the default "x64"; the architectures of the platforms are
  // checked further down against the same list.
  if (!contains(*archs, sp.Architecture))
    return fail(format("[temurin] Specified architecture %q is not a valid Temurin architecture", sp.Architecture) +
                docPointer());
  auto oses = t->apiGetNames("/types/operating_systems",
                             "something went wrong while getting Temurin API available operating systems %q.",
                             "something went wrong while decoding response from Temurin API operating systems %q.");
  if (!oses) return fail(oses.error());
  if (!contains(*oses, sp.OperatingSystem))
    return fail(format("[temurin] Specified operating system %q is not a valid Temurin operating system",
                       sp.OperatingSystem) +
                docPointer());
  // The comparison is exact, so "GA" is refused. An empty value has become "ga" by now.
  if (sp.ReleaseType != "ga" && sp.ReleaseType != "ea")
    return fail(format("[temurin] Specified release type %q is invalid: Temurin only accepts 'ga' (stable builds) or "
                       "'ea' (nightly builds)",
                       sp.ReleaseType));
  for (const auto& p : sp.Platforms) {
    // "linux" splits into one part and "linux/x64/hotspot" into three; both are refused. Past
    // these two checks there are exactly two parts, which the indexes below and the second split
    // in Condition rely on.
    auto parts = strings::Split(p, "/");
    if (parts.size() > 2)
      return fail(format("[temurin] Specified platform %q is not a valid Temurin platform: too much items specified", p));
    if (parts.size() < 2)
      return fail(
          format("[temurin] Specified platform %q is not a valid Temurin platform: it misses a CPU architecture", p));
    if (!contains(*oses, parts[0]))
      return fail(format("[temurin] Specified platform %q is not a valid Temurin platform: %q is not a valid Operating "
                         "System",
                         p, parts[0]) +
                  docPointer());
    if (!contains(*archs, parts[1]))
      return fail(format("[temurin] Specified platform %q is not a valid Temurin platform: %q is not a valid "
                         "Architecture",
                         p, parts[1]) +
                  docPointer());
  }
  return t;
}

// Sends one GET and returns the body with the Location header, which is empty when the answer has
// none. The path is appended to the base address as it stands, so it must start with a slash and
// have its parts escaped by the caller. A status below 400 counts as success, redirects included;
// apiGetDownloadUrl depends on that.
Result<std::pair<std::string, std::string>> Temurin::apiPerformHttpReq(const std::string& path,
                                                                        http::HTTPClient& client) {
  const std::string address = apiURL_ + path;
  // Log lines and errors show this form, while the request itself goes to the full address.
  const std::string shown = redact::URL(address);
  log::Debugf("[temurin] Performing an http GET request to %q...", shown);
  auto resp = client.Do(http::NewRequest("GET", address));
  if (!resp) return fail(format("something went wrong while performing a request to %q:\n%s", shown,
                                resp.error().message()));
  log::Debugf("[temurin] API client returned the following response:\n%v\n", describeResponse(*resp));
  auto body = resp->ReadBody();  // read (and closed) on every path
  // Comes before the check of the body, so a 404 whose body could not be read is still reported as
  // a 404.
  if (resp->statusCode >= 400) return fail(format("got an HTTP error %d from the API", resp->statusCode));
  const std::string location = resp->header.Get("Location");
  log::Debugf("[temurin] API client got the following Location header value: %q.", location);
  if (!body)
    return fail(format("something went wrong while decoding the answer of the request %q:\n%s", shown,
                       body.error().message()));
  return std::make_pair(std::move(*body), location);
}

// Reads the four fields before filling the struct, so one field of the wrong type rejects the
// answer as a whole. Missing fields are no error: numbers become 0 and lists empty.
Result<apiInfoReleases> Temurin::apiGetInfoReleases() {
  auto r = apiPerformHttpReq("/info/available_releases", *apiWebClient_);
  if (!r) {
    log::Errorf("something went wrong while getting Temurin API releases information %q", r.error().message());
    return fail(r.error());
  }
  // Logs the failure with its context and passes the bare error on, so the checks below differ
  // only in what they read.
  auto decodeError = [](const Error& e) -> Result<apiInfoReleases> {
    log::Errorf("something went wrong while decoding response from Temurin API releases information%q", e.message());
    return fail(e);
  };
  auto doc = json::Parse(r->first);
  if (!doc) return decodeError(doc.error());
  if (!doc->is_object()) return decodeError(Error("the answer is not a JSON object"));
  apiInfoReleases info;
  auto lts = intField(*doc, "most_recent_lts");
  if (!lts) return decodeError(lts.error());
  auto feature = intField(*doc, "most_recent_feature_release");
  if (!feature) return decodeError(feature.error());
  auto ltsList = intList(*doc, "available_lts_releases");
  if (!ltsList) return decodeError(ltsList.error());
  auto all = intList(*doc, "available_releases");
  if (!all) return decodeError(all.error());
  info.MostRecentLTS = *lts;
  info.MostRecentFeatureRelease = *feature;
  info.AvailableLTSReleases = std::move(*ltsList);
  info.AvailableReleases = std::move(*all);
  return info;
}

// Both text arguments are format strings with one %q, which takes the error message: "what" is for
// a failed request, "decodeWhat" for an answer that is not a list of strings. The context goes to
// the log, and the caller gets the bare error.
Result<std::vector<std::string>> Temurin::apiGetNames(const std::string& path, const char* what,
                                                      const char* decodeWhat) {
  auto r = apiPerformHttpReq(path, *apiWebClient_);
  if (!r) {
    log::Errorf(what, r.error().message());
    return fail(r.error());
  }
  auto doc = json::Parse(r->first);
  // Invalid JSON and a wrong shape end up in the same result, so one check logs both.
  Result<std::vector<std::string>> names = doc ? textList(*doc) : Result<std::vector<std::string>>(fail(doc.error()));
  if (!names) {
    log::Errorf(decodeWhat, names.error().message());
    return fail(names.error());
  }
  return names;
}

// Leaves it to the API to split a version text into numbers, so the accepted notations are the
// ones the API knows. A failed request is reported under the "not a valid" text with its cause
// attached.
Result<parsedVersion> Temurin::apiParseVersion(const std::string& version) {
  // Escaped as one path segment, so that the text cannot change the request's path.
  auto r = apiPerformHttpReq(format("%s/%s", "/version", url::PathEscape(version)), *apiWebClient_);
  if (!r)
    return fail(format("the version %q is not a valid Temurin version.\nAPI response was: %q", version,
                       r.error().message()));
  auto doc = json::Parse(r->first);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail(Error("the version answer is not a JSON object"));
  parsedVersion v;
  // Parts missing from the answer read as 0, which keeps the range built from them complete.
  auto major = intField(*doc, "major");
  auto minor = intField(*doc, "minor");
  auto security = intField(*doc, "security");
  if (!major) return fail(major.error());
  if (!minor) return fail(minor.error());
  if (!security) return fail(security.error());
  v.Major = *major;
  v.Minor = *minor;
  v.Security = *security;
  return v;
}

// Fetches the first page, at most ten names, in descending order, so callers can take the front as
// the highest match. Image type, project and release type come from the spec. Operating system and
// architecture come from the query, because Condition changes them for each platform. The range
// holds brackets, a comma and a space, so it has to be escaped.
Result<std::vector<std::string>> Temurin::apiQueryReleaseNamesForRange(const std::string& range, const Query& q) {
  const std::string path = format(
      "%s?heap_size=normal&image_type=%s&page=0&page_size=10&project=%s&release_type=%s&architecture=%s&os=%s&semver="
      "true&sort_method=DEFAULT&sort_order=DESC&vendor=eclipse&version=%s",
      "/info/release_names", url::QueryEscape(spec_.ImageType), url::QueryEscape(spec_.Project),
      url::QueryEscape(spec_.ReleaseType), url::QueryEscape(q.architecture), url::QueryEscape(q.operatingSystem),
      url::QueryEscape(range));
  log::Debugf("[temurin] using API endpoint %q", path);
  auto r = apiPerformHttpReq(path, *apiWebClient_);
  if (!r) return fail(r.error());
  auto doc = json::Parse(r->first);
  // Starts as an error, which stays in place when the answer is valid JSON but not an object. An
  // object without "releases" counts as an empty list, so apiGetReleaseNames sees "nothing found"
  // there and not a failure.
  Result<std::vector<std::string>> names = fail(Error("the answer has no releases list"));
  if (!doc) names = fail(doc.error());
  else if (doc->is_object() && doc->contains("releases")) names = textList((*doc)["releases"]);
  else if (doc->is_object()) names = std::vector<std::string>{};
  // The cause goes to the debug log, and the caller gets the general "no release" text.
  if (!names) {
    log::Debugf("[temurin] Failed decoding the response: %q\n", names.error().message());
    return fail(Error(kNoRelease));
  }
  return names;
}

// Feature 17 becomes the range "(17.0.0, 18.0.0]".
Result<std::vector<std::string>> Temurin::apiQueryReleaseNames(long long feature, const Query& q) {
  return apiQueryReleaseNamesForRange(format("(%d.0.0, %d.0.0]", feature, feature + 1), q);
}

// Returns the most recent release of the chosen line and the older candidates in descending order.
// With 21 as the most recent and 8, 11, 17 and 21 available, the result is 21 and {17, 11, 8}. A
// ReleaseLine other than "feature", the empty one included, selects long-term support.
Result<std::pair<long long, std::vector<long long>>> Temurin::apiGetLastFeatureRelease() {
  auto info = apiGetInfoReleases();
  if (!info) return fail(info.error());
  const bool feature = spec_.ReleaseLine == "feature";
  long long mostRecent = feature ? info->MostRecentFeatureRelease : info->MostRecentLTS;
  std::vector<long long> pool = feature ? info->AvailableReleases : info->AvailableLTSReleases;
  // Sorting here and reversing below gives a descending list whatever order the API used.
  std::sort(pool.begin(), pool.end());
  if (pool.empty()) log::Debugf("[temurin] API returned no available releases for release line %q", spec_.ReleaseLine);
  // The most recent release is returned separately; left in the list, it would be searched twice
  // and use up one of the three tries in apiGetReleaseNames.
  std::erase(pool, mostRecent);
  std::reverse(pool.begin(), pool.end());
  return std::make_pair(mostRecent, std::move(pool));
}

// A specific version is turned into a narrow range and searched once. Otherwise feature versions
// are tried in turn, and the first list with names wins. The query's version goes before the
// spec's FeatureVersion, so a source value handed to Condition replaces a feature search too.
Result<std::vector<std::string>> Temurin::apiGetReleaseNames(const Query& q) {
  if (!q.specificVersion.empty()) {
    auto v = apiParseVersion(q.specificVersion);
    if (!v) return fail(v.error());
    // 17.0.8 becomes the range "(17.0.8, 17.0.9]", built from the numbers the API parsed and not
    // from the text as given.
    return apiQueryReleaseNamesForRange(format("(%d.%d.%d, %d.%d.%d]", v->Major, v->Minor, v->Security, v->Major,
                                               v->Minor, v->Security + 1),
                                        q);
  }
  std::vector<long long> candidates;
  if (spec_.FeatureVersion != 0) {
    // A feature version from the manifest is the sole candidate, so there is no fallback to an
    // older one.
    candidates.push_back(spec_.FeatureVersion);
  } else {
    auto last = apiGetLastFeatureRelease();
    if (!last) return fail(last.error());
    candidates.push_back(last->first);
    candidates.insert(candidates.end(), last->second.begin(), last->second.end());
  }
  // Limits the search to three requests: of 21, 17, 11 and 8 the last is not tried.
  if (candidates.size() > 3) candidates.resize(3);
  // Kept so that a later candidate can still succeed; it is returned only when none of them yields
  // names.
  std::optional<Error> firstError;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const long long feature = candidates[i];
    auto names = apiQueryReleaseNames(feature, q);
    if (!names) {
      if (!firstError) {
        firstError = names.error();
        log::Debugf("[temurin] feature version %d returned an error, trying fallback: %v", feature,
                    names.error().message());
      }
      log::Debugf("[temurin] falling back from feature version %d after error: %v", feature, names.error().message());
      // A failed search does not end the loop, since an older feature version may still have a
      // matching release.
      continue;
    }
    if (!names->empty()) {
      if (i > 0) log::Debugf("[temurin] using fallback feature version %d", feature);
      return names;
    }
    log::Debugf("[temurin] no releases found for feature version %d, trying fallback", feature);
  }
  // An error goes before "nothing found". If 21 failed and 17 and 11 were empty, the caller gets
  // the error for 21, because a failed search does not show that there is no release.
  if (firstError) return fail(*firstError);
  log::Debugf("[temurin] exhausted all %d candidate feature versions with no matching releases", candidates.size());
  // An empty list is a successful answer here. Source turns it into an error, checkRelease into a
  // condition that does not hold.
  return std::vector<std::string>{};
}

// Downloads nothing: the client used here stops at the first redirect, and the Location it carries
// is the result. The platform comes from the spec, the same one Source searched with. The
// errorLine text needs one %q for the error message.
Result<std::string> Temurin::apiGetDownloadUrl(const std::string& kindPath, const std::string& releaseName,
                                               const char* errorLine) {
  const std::string path =
      format("%s/%s/%s/%s/%s/hotspot/normal/eclipse?project=%s", kindPath, url::PathEscape(releaseName),
             url::PathEscape(spec_.OperatingSystem), url::PathEscape(spec_.Architecture),
             url::PathEscape(spec_.ImageType), url::QueryEscape(spec_.Project));
  auto r = apiPerformHttpReq(path, *apiWebRedirectionClient_);
  if (!r) {
    log::Errorf(errorLine, r.error().message());
    return fail(r.error());
  }
  // An answer that is no redirect has no address to give.
  if (r->second.empty()) {
    Error e(format("[temurin] the API gave no redirect location for %q", redact::URL(apiURL_ + path)));
    log::Errorf(errorLine, e.message());
    return fail(e);
  }
  return r->second;
}

Status Temurin::Source(const Context&, const Resolver&, core::result::Source& result) {
  // Set first, so that the early returns below leave a failed result; the successful paths
  // overwrite it.
  result.Result = core::result::FAILURE;
  auto names = apiGetReleaseNames(Query{spec_.SpecificVersion, spec_.OperatingSystem, spec_.Architecture});
  if (!names) return fail(names.error());
  if (names->empty()) {
    log::Debugf("[temurin] empty response for 'release_names'.");
    return fail(Error(kNoRelease));
  }
  // The names come in descending order, so the front is the highest. It is kept in a member
  // because Changelog builds its link from it, and it is set before the kind of result is looked
  // at, so a failed address lookup leaves it in place.
  foundVersion_ = names->front();
  const std::string& v = foundVersion_;
  // The version is already known, so this result needs no further request, unlike the three
  // addresses below.
  if (spec_.Result == "version") {
    result.Result = core::result::SUCCESS;
    result.Information = v;
    result.Description = format("[temurin] found version %q", v);
    return {};
  }
  // A row holds what differs between the three address results. The description takes two values,
  // the address and then the version, so a new row has to keep that order.
  struct UrlKind {
    const char* result;
    const char* path;
    const char* errorLine;
    const char* description;
  };
  static const UrlKind kinds[] = {
      {"installer_url", "/binary/version", "something went wrong while getting Temurin API latest release information %q.",
       "[temurin] found installer URL %q (version %q)"},
      {"checksum_url", "/checksum/version",
       "something went wrong while getting Temurin API latest release information %q.",
       "[temurin] found installer checksum URL %q (version %q)"},
      {"signature_url", "/signature/version",
       "something went wrong while getting Temurin API latest release information %q",
       "[temurin] found installer signature URL %q (version %q)"},
  };
  for (const auto& k : kinds) {
    if (spec_.Result != k.result) continue;
    auto address = apiGetDownloadUrl(k.path, v, k.errorLine);
    if (!address) return fail(address.error());
    result.Result = core::result::SUCCESS;
    result.Information = *address;
    result.Description = format(k.description, *address, v);
    return {};
  }
  // New does not check the result kind, so an unknown one is reported here, after the release
  // search has succeeded.
  return fail(format("[temurin] Unknown value %q for 'result' field", spec_.Result));
}

// Keeps "could not ask" apart from "asked and not found": the first is a failed status, the second
// a successful one with pass false and a message saying why.
Status Temurin::checkRelease(const Query& q, bool& pass, std::string& message) {
  pass = false;
  auto names = apiGetReleaseNames(q);
  if (!names) return fail(names.error());
  if (names->empty()) {
    message = "No release found with specified attributes.";
    return {};
  }
  // Without a version to look for, a list with at least one name is enough.
  if (q.specificVersion.empty()) {
    pass = true;
    message = "Release exists.";
    return {};
  }
  for (const auto& n : *names) {
    // Release names carry a prefix and a build number, so equality would miss them: "17.0.8" is
    // found inside "jdk-17.0.8+7".
    if (n.find(q.specificVersion) == std::string::npos) continue;
    pass = true;
    message = format("Found release %q which maps specified %q version.", n, q.specificVersion);
    return {};
  }
  message = format("Release %q (either specified or from source input) not found with specified attributes.",
                   q.specificVersion);
  return {};
}

// Checks one platform from the spec or each entry of Platforms. The version comes from the source
// input when there is one, otherwise from SpecificVersion; with neither, the existence of a
// matching release is enough.
Status Temurin::Condition(const Context&, const std::string& source, ScmHandler*, const Resolver&, bool& pass,
                          std::string& message) {
  pass = false;
  Query q{spec_.SpecificVersion, spec_.OperatingSystem, spec_.Architecture};
  if (!source.empty()) {
    log::Infof("[temurin] using specific version (`spec.SpecificVersion`) from source value %q. Set "
               "`disablesourceinput` to true to avoid this behavior.",
               source);
    if (!spec_.SpecificVersion.empty())
      log::Warningf("[temurin] Overriding specified version (`spec.SpecificVersion`) with the source input value %s",
                    source);
    // Changes the query and not the spec, so ReportConfig still shows the version from the
    // manifest.
    q.specificVersion = source;
  }
  if (spec_.Platforms.empty()) return checkRelease(q, pass, message);
  bool all = true;
  // The query is reused, so the version stays while the platform changes. A platform without a
  // release does not stop the loop, and the log gets a line for it like the others. A failed
  // request does stop it, with pass still false.
  for (const auto& p : spec_.Platforms) {
    auto parts = strings::Split(p, "/");
    q.operatingSystem = parts[0];
    q.architecture = parts.size() > 1 ? parts[1] : "";
    bool held = false;
    std::string checkMessage;
    if (auto st = checkRelease(q, held, checkMessage); !st) return st;
    log::Infof("%s", format(held ? "✔ (Platform %q) " : "✗ (Platform %q) ", p) + checkMessage);
    all = all && held;
  }
  pass = all;
  message = all ? "All releases found." : "Some releases were not found.";
  return {};
}

// Ignores both arguments and uses the version that Source stored, so Source has to run first on
// the same object. No request is made: the body is just the link and a line break.
std::optional<core::result::Changelogs> Temurin::Changelog(const std::string&, const std::string&) {
  core::result::Changelog c;
  c.Title = foundVersion_;
  c.URL = std::string(ReleaseNotesURL) + "?version=" + url::QueryEscape(foundVersion_);
  c.Body = c.URL + "\n";
  return core::result::Changelogs{c};
}

// The spec is reported with its defaults filled in, so a manifest without an architecture shows
// "x64".
record::Any Temurin::ReportConfig() { return record::Any::of(spec_); }

// The base class gets the text that says this kind has no target; the clients and the spec are set
// by New.
Temurin::Temurin() : NoTarget("Target not supported for resource of kind 'temurin'") {}

}  // namespace korvatine::plugins::resources::temurin
