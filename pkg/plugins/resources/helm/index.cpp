// Chart repository indexes: the reader, the lookup of a chart version, and
// loading an index over HTTP or from disk.

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/hash/hash.hpp"
#include "lib/oci/reference.hpp"
#include "lib/semver/semver.hpp"
#include "lib/url/url.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/helm/helm.hpp"

namespace korvatine::plugins::resources::helm {

namespace kfs = ::korvatine::fs;

// Turns the text of a chart repository index into a sorted IndexFile and picks from it the chart
// version that answers a request. GetRepoIndexFromURL and GetRepoIndexFromFile complete the
// configured address in their own way, fetch the text and hand it to loadIndex, which decodes,
// sorts and checks it. Get relies on that order: it returns the first entry that fits, which is
// the highest one only after SortEntries has run. The field tables tie struct members to document
// keys, and parseMetadata decodes chart metadata with the same lenient options.
const record::Fields<ChartVersion>& ChartVersion::fields() {
  using C = ChartVersion;
  // A function-local static is built on the first call and lives until the program ends, so the
  // returned reference stays valid for callers that keep it.
  static const record::Fields<C> f{
      field("Name", &C::Name).omitEmpty(),
      field("Version", &C::Version).omitEmpty(),
      field("AppVersion", &C::AppVersion).yaml("appVersion").json("appVersion").omitEmpty(),
      field("Description", &C::Description).omitEmpty(),
      field("Home", &C::Home).omitEmpty(),
      field("KubeVersion", &C::KubeVersion).yaml("kubeVersion").json("kubeVersion").omitEmpty(),
      field("Sources", &C::Sources).omitEmpty(),
      field("URLs", &C::URLs).yaml("urls").json("urls").omitEmpty(),
      field("Digest", &C::Digest).omitEmpty(),
      field("Created", &C::Created).omitEmpty(),
      field("Annotations", &C::Annotations).omitEmpty(),
  };
  return f;
}

const record::Fields<IndexFile>& IndexFile::fields() {
  using I = IndexFile;
  static const record::Fields<I> f{
      field("APIVersion", &I::APIVersion).yaml("apiVersion").json("apiVersion"),
      field("Generated", &I::Generated).omitEmpty(),
      field("Entries", &I::Entries),
  };
  return f;
}

// Only the two values MetadataUpdate needs are mapped. Changes to the chart file go through the
// yaml kind by key path, so this struct is not written back and the other keys need no place here.
const record::Fields<Metadata>& Metadata::fields() {
  static const record::Fields<Metadata> f{
      field("Version", &Metadata::Version).omitEmpty(),
      field("AppVersion", &Metadata::AppVersion).yaml("appVersion").json("appVersion").omitEmpty(),
  };
  return f;
}

namespace {

// Keys as the chart tooling reads them (without regard to case), numbers
// and booleans taken in their written text.
constexpr record::DecodeOptions kDecode{.exactKeys = false, .scalarsToText = true};

}  // namespace

// Only the first document of a stream counts. Input without a document yields empty Metadata
// rather than an error, so callers must handle an empty Version and AppVersion.
Result<Metadata> parseMetadata(std::string_view data) {
  auto docs = yaml::DecodeAllInto<Metadata>(data, kDecode);
  if (!docs) return fail(docs.error());
  if (docs->empty()) return Metadata{};
  return docs->front();
}

// Orders the versions of a chart from highest to lowest, with those that are not semantic versions
// last. For example 1.2.0, nightly, 1.10.0 becomes 1.10.0, 1.2.0, nightly.
void IndexFile::SortEntries() {
  for (auto& [name, versions] : Entries) {
    // The parsed version is kept next to its entry, so parsing happens once per entry and not in
    // each comparison. The entries are moved out here and moved back after the sort.
    std::vector<std::pair<std::optional<semver::Version>, ChartVersion>> keyed;
    keyed.reserve(versions.size());
    for (auto& v : versions) {
      auto parsed = semver::Version::Parse(v.Version);
      keyed.emplace_back(parsed ? std::optional<semver::Version>(*parsed) : std::nullopt, std::move(v));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      // A parsed version goes before an unparsed one, and two unparsed ones count as equal. This
      // keeps the comparison a strict weak ordering, as the sort requires, and stability leaves
      // such entries in their index order.
      if (!a.first || !b.first) return a.first.has_value() && !b.first.has_value();
      return a.first->GreaterThan(*b.first);
    });
    versions.clear();
    for (auto& [_, v] : keyed) versions.push_back(std::move(v));
  }
}

// An empty version asks for the first entry that satisfies "*". Otherwise an entry with exactly
// the requested text wins, and only then is the request tried as a constraint, so "1.2.0" finds
// that entry even when higher ones are listed before it.
Result<ChartVersion> IndexFile::Get(const std::string& name, const std::string& version) const {
  auto it = Entries.find(name);
  if (it == Entries.end()) return fail("no chart name found");
  if (it->second.empty()) return fail("no chart version found");
  // Parsed before the exact match is tried, so text that is not a valid constraint fails even if
  // an entry carries that very text.
  auto constraint = semver::Constraints::Parse(version.empty() ? "*" : version);
  if (!constraint) return fail(constraint.error());
  if (!version.empty())
    for (const auto& v : it->second)
      if (v.Version == version) return v;
  for (const auto& v : it->second) {
    auto parsed = semver::Version::Parse(v.Version);
    // Entries whose version does not parse are skipped here and can be reached only through the
    // exact match above.
    if (parsed && constraint->Check(*parsed)) return v;
  }
  return fail(format("no chart version found for %s-%s", name, version));
}

Result<IndexFile> loadIndex(std::string_view data) {
  auto docs = yaml::DecodeAllInto<IndexFile>(data, kDecode);
  if (!docs) return fail(docs.error());
  // An empty input becomes an empty index, which the API version check below then turns into an
  // error.
  IndexFile index = docs->empty() ? IndexFile{} : std::move(docs->front());
  index.SortEntries();
  if (index.APIVersion.empty()) return fail("no API version specified");
  return index;
}

namespace {

// The status line and header fields of an answer, credentials masked.
std::string dumpResponse(const http::Response& resp) {
  // The numeric code stands in when the answer carries no status text. The body is left out of the
  // dump.
  std::string out = "HTTP/1.1 " + (resp.status.empty() ? std::to_string(resp.statusCode) : resp.status) + "\r\n";
  for (const auto& [name, value] : resp.header.Fields()) {
    bool secret = http::IsCredentialHeader(name) || name == "Set-Cookie";
    out += name + ": " + (secret ? "****" : value) + "\r\n";
  }
  return out + "\r\n";
}

}  // namespace

// True only for an address that parses, uses http and names a host other than loopback. An address
// that does not parse gives false.
bool credentialsInClear(const std::string& address) {
  auto u = url::Parse(address);
  return u && u->scheme == "http" && !oci::IsLoopbackRegistry(u->host);
}

Result<IndexFile> Chart::GetRepoIndexFromURL() {
  std::string address = spec_.URL;
  if (!address.starts_with("https://") && !address.starts_with("http://"))
    return fail(format("Get %q: unsupported protocol scheme", maskURL(address)));
  if (!address.ends_with("index.yaml")) {
    auto u = url::Parse(address);
    if (!u) return fail(u.error());
    auto addElement = [](std::string p) {
      while (!p.empty() && p.back() == '/') p.pop_back();
      return p + "/index.yaml";
    };
    u->path = addElement(u->path);
    // The escaped form of the path, when present, gets the same ending so that both forms still
    // describe one path.
    if (!u->rawPath.empty()) u->rawPath = addElement(u->rawPath);
    address = u->String();
  }
  http::Request req = http::NewRequest("GET", address);
  const auto& creds = spec_.InlineKeyChain;
  // Both parts are required; with only a user name or only a password the request goes out without
  // an Authorization header.
  if (!creds.Username.empty() && !creds.Password.empty()) {
    if (credentialsInClear(address))
      log::Warningf("the credentials for %s are sent over plain HTTP, without transport security", maskURL(address));
    req.header.Set("Authorization", "Basic " + hash::Base64Encode(creds.Username + ":" + creds.Password));
  }
  http::Client client(core::httpclient::DefaultTransport());
  auto resp = client.Do(req);
  if (!resp) {
    // The transport names the address; its query values are not shown.
    std::string text = resp.error().message();
    const std::string shown = maskURL(address);
    // The search resumes after the inserted text. When masking changes nothing, shown equals
    // address, and searching again from the same position would never end.
    for (size_t at = text.find(address); at != std::string::npos; at = text.find(address, at + shown.size()))
      text.replace(at, address.size(), shown);
    return fail(Error::wrapping(std::move(text), {resp.error()}));
  }
  // The body is closed here because this branch returns without reading it.
  if (resp->statusCode >= 400) {
    (void)resp->body->Close();
    log::Debugf("\n%v\n", dumpResponse(*resp));
    std::string status = resp->status.empty() ? std::to_string(resp->statusCode) : resp->status;
    return fail(format("something went wrong while contacting %q: %s", maskURL(address), status));
  }
  auto body = resp->ReadBody();
  if (!body) return fail(body.error());
  return loadIndex(*body);
}

Result<IndexFile> Chart::GetRepoIndexFromFile(const Resolver& resolver) {
  std::string p = spec_.URL;
  if (p.starts_with("file://")) p = p.substr(7);
  if (kfs::Base(p) != "index.yaml") p = kfs::Join(p, "index.yaml");
  auto data = kfs::ReadFile(resolver.JoinRooted(p));
  if (!data) return fail(data.error());
  return loadIndex(*data);
}

}  // namespace korvatine::plugins::resources::helm
