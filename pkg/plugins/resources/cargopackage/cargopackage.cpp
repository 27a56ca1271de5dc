// The cargopackage resource: settings, index and API reading, source and
// condition.

#include "pkg/plugins/resources/cargopackage/cargopackage.hpp"

#include <algorithm>
#include <chrono>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/json/json.hpp"
#include "lib/redact/redact.hpp"
#include "lib/semver/semver.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::cargopackage {

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("Package", &S::Package).doc("package is the crate name").required().omitEmpty(),
      field("Version", &S::Version).doc("version is the version a condition tests, else the source value").omitEmpty(),
      field("VersionFilter", &S::VersionFilter).doc("versionfilter picks the source's version").omitEmpty(),
      field("Registry", &S::Registry).doc("registry tells where the crate's versions are read").omitEmpty(),
      field("IndexUrl", &S::IndexUrl).doc("indexurl is deprecated in favor of registry.url").hidden().omitEmpty(),
  };
  return f;
}

namespace {

// Serves two layouts: the API names the version "num", index lines name it "vers". A missing or
// wrongly typed field keeps its default, and only a value that is not an object is an error.
Result<PackageVersion> parseVersionObject(const Value& v) {
  PackageVersion pv;
  if (!v.is_object()) return fail("a version is not a JSON object");
  if (v.contains("num") && v["num"].is_string()) pv.Num = v["num"].get<std::string>();
  if (v.contains("vers") && v["vers"].is_string()) pv.Vers = v["vers"].get<std::string>();
  if (v.contains("yanked") && v["yanked"].is_boolean()) pv.Yanked = v["yanked"].get<bool>();
  return pv;
}

}  // namespace

std::vector<std::string> sortVersions(std::vector<std::string> versions) {
  return core::versionfilter::SemverOrder(std::move(versions));
}

// Gives the crate's directory relative to the index root: "a" gives "1", "ab" gives "2", "abc"
// gives "3/a" and "Serde" gives "se/rd". The disk and sparse index readers both append the
// lower-cased crate name to it.
Result<std::string> getPackageFileDir(const std::string& name) {
  if (name.empty()) {
    log::Errorf("got empty package name");
    return fail("got empty package name");
  }
  // The name becomes a path below the index root: only crate-name
  // characters, so it can never leave that root.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '_') return fail(format("invalid crate name %q", name));
  // Cargo indexes keep every crate below its lower-cased name.
  const std::string n = strings::ToLowerASCII(name);
  // The name is known not to be empty, so the default case has at least four characters and both
  // substr calls stay in range.
  switch (n.size()) {
    case 1: return std::string("1");
    case 2: return std::string("2");
    case 3: return fs::Join("3", n.substr(0, 1));
    default: return fs::Join(n.substr(0, 2), n.substr(2, 2));
  }
}

// Each line is a JSON object for one version. A line that cannot be read is logged and skipped, so
// one damaged entry does not hide the others.
PackageData parseIndexLines(const std::string& name, std::string_view text) {
  PackageData data;
  data.CrateName = name;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a line break runs to the end of the text; pos then becomes size + 1 and
    // the loop stops.
    if (nl == std::string::npos) nl = text.size();
    std::string line = strings::TrimSpace(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty()) continue;
    auto doc = json::Parse(line);
    // A JSON error and a value of the wrong shape are brought into one result, so a single check
    // handles both.
    Result<PackageVersion> pv = doc ? parseVersionObject(*doc) : Result<PackageVersion>(fail(doc.error()));
    if (!pv) {
      log::Errorf("something went wrong while parsing the version %q\n", pv.error().message());
      continue;
    }
    if (pv->Yanked) continue;
    // Index lines carry only "vers", but getVersions reads Num, so the value is copied over;
    // without this each entry would be dropped there as unnamed.
    pv->Num = pv->Vers;
    data.Versions.push_back(std::move(*pv));
  }
  return data;
}

Result<PackageData> getPackageDataFromFS(const std::string& name, const std::string& root) {
  auto dir = getPackageFileDir(name);
  if (!dir) {
    log::Errorf("something went wrong while getting the package directory from its name %q\n", dir.error().message());
    return fail(dir.error());
  }
  // Both the directory and the file name are lower-cased: "Serde" is read from se/rd/serde below
  // the root.
  auto content = fs::ReadFile(fs::Join(fs::Join(root, *dir), strings::ToLowerASCII(name)));
  // An unreadable file counts as a crate without versions, not as an error. Source then reports
  // that no version was found, and Condition that the version does not exist.
  if (!content) {
    PackageData data;
    data.CrateName = name;
    return data;
  }
  return parseIndexLines(name, *content);
}

Result<std::unique_ptr<CargoPackage>> CargoPackage::New(const Value& spec, bool hasScmID) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  // The old key is folded into Registry.URL before validation, and Registry.URL wins when both are
  // set. IndexUrl is cleared either way, so later code has one address to look at.
  if (!s->IndexUrl.empty()) {
    log::Infof("IndexURL IS SET, but not used");
    if (!s->Registry.URL.empty()) {
      log::Warningf("Registry.URL and IndexUrl are mutually exclusive, unset indexurl");
    } else {
      log::Warningf("indexurl is deprecated in favor of registry.url");
      s->Registry.URL = s->IndexUrl;
    }
    s->IndexUrl.clear();
  }
  if (!s->Registry.Validate()) return fail("invalid registry configuration");
  if (auto st = s->Registry.Auth.Validate(); !st) return fail(st.error());
  std::unique_ptr<CargoPackage> c(new CargoPackage());
  auto [filter, st] = s->VersionFilter.Init();
  if (!st) return fail(st.error());
  c->versionFilter_ = std::move(filter);
  c->webClient_ = core::httpclient::NewThrottledRetryClient(std::chrono::seconds(1), 1);
  // registry_ is a working copy that may receive a default address, while spec_ keeps what the
  // user configured.
  c->registry_ = s->Registry;
  c->isSCM_ = hasScmID;
  // The public API is the fallback only when nothing else names a place to read from. It goes into
  // registry_ alone, so Condition's warnings about spec_ do not mention an address the user never
  // set.
  if (!hasScmID && c->registry_.RootDir.empty() && c->registry_.URL.empty()) c->registry_.URL = DefaultRegistryAPI;
  c->spec_ = std::move(*s);
  return c;
}

record::Any CargoPackage::ReportConfig() {
  // This is a copy, so clearing the token and masking the addresses below does not affect the
  // values used for requests.
  Spec shown = OnlyKeys(spec_, &Spec::Package, &Spec::Version, &Spec::Registry);
  shown.IndexUrl = redact::URL(spec_.IndexUrl);
  shown.Registry.Auth.Token.clear();
  shown.Registry.URL = redact::URL(spec_.Registry.URL);
  return record::Any::of(shown);
}

// Adds the authorization header only when a token is configured. The HTTP status is left to the
// callers, because the sparse index treats some error statuses as an empty crate while the API
// reader does not.
Result<http::Response> CargoPackage::get(const std::string& address, const char* what) {
  auto req = http::NewRequest("GET", address);
  if (!registry_.Auth.Token.empty()) req.header.Set("Authorization", registry_.Auth.Header());
  auto resp = webClient_->Do(req);
  if (!resp) log::Errorf("something went wrong while getting cargo %s data %q\n", what, resp.error().message());
  return resp;
}

Result<PackageData> CargoPackage::getPackageDataFromApi(const std::string& name, const std::string& baseURL) {
  auto resp = get(baseURL + "/" + url::PathEscape(name), "api");
  if (!resp) return fail(resp.error());
  // The body is read first, but the status is judged before a read error, so an HTTP failure is
  // reported as such even when its body was unreadable.
  auto body = resp->ReadBody();
  // An error answer is not an empty crate: say who answered what.
  if (resp->statusCode >= 400)
    return fail(format("cargo registry %q answered HTTP %d for crate %q", redact::URL(baseURL),
                       resp->statusCode, name));
  if (!body) {
    log::Errorf("something went wrong while reading cargo api data%q\n", body.error().message());
    return fail(body.error());
  }
  PackageData data;
  // A blank answer is a crate without versions and not a parse error; CrateName stays empty in
  // that case.
  if (strings::TrimSpace(*body).empty()) return data;
  auto doc = json::Parse(*body);
  if (!doc || !doc->is_object()) {
    Error e = doc ? Error("cargo api data is not a JSON object") : doc.error();
    log::Errorf("something went wrong while reading cargo api data%q\n", e.message());
    return fail(e);
  }
  const Value& v = *doc;
  if (v.contains("crate") && v["crate"].is_object() && v["crate"].contains("name") && v["crate"]["name"].is_string())
    data.CrateName = v["crate"]["name"].get<std::string>();
  if (v.contains("versions") && v["versions"].is_array()) {
    // Entries that are not objects are dropped silently. Yanked ones are kept with their flag
    // here, unlike in the index reader, and are removed later by getVersions.
    for (const auto& e : v["versions"]) {
      auto pv = parseVersionObject(e);
      if (pv) data.Versions.push_back(std::move(*pv));
    }
  }
  return data;
}

Result<PackageData> CargoPackage::getPackageDataFromSparseIndex(const std::string& name, const std::string& indexURL) {
  auto dir = getPackageFileDir(name);
  if (!dir) return fail(dir.error());
  std::string address = indexURL;
  if (!address.ends_with("/")) address += "/";
  address += *dir + "/" + strings::ToLowerASCII(name);
  auto resp = get(address, "index");
  if (!resp) return fail(resp.error());
  auto body = resp->ReadBody();
  // An index that does not know the crate answers 404, 410 or 451: no versions, as for an index on disk.
  if (resp->statusCode == 404 || resp->statusCode == 410 || resp->statusCode == 451) {
    PackageData data;
    data.CrateName = name;
    return data;
  }
  if (resp->statusCode >= 400)
    return fail(format("cargo index %q answered HTTP %d for crate %q", redact::URL(indexURL), resp->statusCode,
                       name));
  // A read error matters only after the statuses above are ruled out, since the empty-crate answer
  // needs no body.
  if (!body) return fail(body.error());
  return parseIndexLines(name, *body);
}

// A directory takes precedence over any address. Otherwise the sparse prefix selects the index
// reader and is cut off before the address is used, and all other addresses go to the API reader.
Result<PackageData> CargoPackage::getPackageData(const std::string& root) {
  if (!root.empty()) return getPackageDataFromFS(spec_.Package, root);
  if (registry_.URL.starts_with(SparseIndexPrefix))
    return getPackageDataFromSparseIndex(spec_.Package, registry_.URL.substr(SparseIndexPrefix.size()));
  return getPackageDataFromApi(spec_.Package, registry_.URL);
}

// Returns the version chosen by the filter together with the full sorted list: Source uses the
// first, Condition the second. The data read and the version found are also kept in the object,
// replacing those of an earlier call.
Result<std::pair<core::versionfilter::Version, std::vector<std::string>>> CargoPackage::getVersions(
    const std::string& root) {
  auto data = getPackageData(root);
  if (!data) return fail(data.error());
  packageData_ = std::move(*data);
  std::vector<std::string> list;
  // Yanked versions and entries without a "num" are removed here for all three readers.
  for (const auto& v : packageData_.Versions)
    if (!v.Yanked && !v.Num.empty()) list.push_back(v.Num);
  // With nothing to search, the result is a success holding an empty version and an empty list,
  // which lets each caller word its own message.
  if (list.empty()) return std::pair<core::versionfilter::Version, std::vector<std::string>>{};
  list = sortVersions(std::move(list));
  // Condition comes through here too, so a failed filter search ends it with an error before its
  // version is looked up.
  auto found = versionFilter_.Search(list);
  if (!found) return fail(found.error());
  foundVersion_ = *found;
  return std::pair{*found, std::move(list)};
}

Status CargoPackage::Source(const Context&, const Resolver& resolver, core::result::Source& result) {
  log::Debugf("Registry RootDir: %s, base directory: %s", registry_.RootDir, resolver.Dir());
  // A root left empty means that the registry address is used. The SCM directory comes before
  // RootDir when both are present.
  std::string root;
  if (isSCM_) root = resolver.Dir();
  else if (!registry_.RootDir.empty()) root = resolver.Join(registry_.RootDir);
  auto v = getVersions(root);
  if (!v) return fail(errorf("get cargo packages versions: %w", v.error()));
  const std::string found = v->first.GetVersion();
  // An empty version is how getVersions reports a crate without usable versions.
  if (found.empty()) return fail(format("no version found for cargo package name %q", spec_.Package));
  result.Result = core::result::SUCCESS;
  result.Information = found;
  result.Description = format("version %q found for cargo package name %q", found, spec_.Package);
  return {};
}

// An absent version is a normal answer with pass false; only a missing version setting or a failed
// lookup is an error.
Status CargoPackage::Condition(const Context&, const std::string& source, ScmHandler* scm, const Resolver& resolver,
                               bool& pass, std::string& message) {
  pass = false;
  std::string root;
  if (scm) {
    root = scm->GetDirectory();
    // The warnings test spec_ rather than registry_, so they appear only for values the user
    // wrote.
    if (!spec_.Registry.RootDir.empty())
      log::Warningf("Registry.RootDir is defined and set to %q but is overridden by the scm definition %q",
                    spec_.Registry.RootDir, root);
    if (!spec_.Registry.URL.empty())
      log::Warningf("Registry.URL is defined and set to %q but is overridden by the scm definition %q",
                    redact::URL(spec_.Registry.URL), root);
  } else if (!registry_.RootDir.empty()) {
    root = resolver.Join(registry_.RootDir);
  }
  // The version in the settings wins over the source value.
  const std::string version = spec_.Version.empty() ? source : spec_.Version;
  if (version.empty()) return fail("no version defined");
  auto v = getVersions(root);
  if (!v) return fail(errorf("getting cargo package version: %w", v.error()));
  const auto& list = v->second;
  // Whole strings are compared, so "1.0" does not match "1.0.0". The version picked by the filter
  // is not consulted.
  if (std::find(list.begin(), list.end(), version) != list.end()) {
    pass = true;
    message = format("release version %q available\n", version);
  } else {
    message = format("version %q doesn't exist\n", version);
  }
  return {};
}

CargoPackage::CargoPackage() : NoTarget("Target not supported for the plugin Cargo Package") {}

}  // namespace korvatine::plugins::resources::cargopackage
