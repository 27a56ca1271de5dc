// The provider registry protocol: version listings, package metadata and
// plain downloads.

#include <nlohmann/json.hpp>

#include "lib/format/format.hpp"
#include "lib/tfregistry/tfregistry.hpp"
#include "lib/url/url.hpp"

namespace korvatine::tfregistry {

namespace {

using json = nlohmann::json;

// A missing key and a value that is not a string both give "", so callers test for emptiness and
// get<std::string>() cannot throw.
std::string text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Turns the parser's exceptions into an error result. Valid JSON that is not an object, such as
// `[1]`, is refused too, because the callers look up keys.
Result<json> decode(const std::string& body, const std::string& address) {
  try {
    json j = json::parse(body);
    if (!j.is_object()) return fail(format("terraform registry %q answered no JSON object", url::Redact(address)));
    return j;
  } catch (const std::exception& e) {
    return fail(format("terraform registry %q answered invalid JSON: %s", url::Redact(address), e.what()));
  }
}

}  // namespace

Client::Client(std::string baseURL, std::shared_ptr<http::HTTPClient> client)
    : baseURL_(std::move(baseURL)), client_(std::move(client)) {}

std::string Client::resolve(const std::string& address, const std::string& against) const {
  auto base = url::Parse(against);
  if (!base) return address;
  auto r = base->Parse(address);
  return r ? r->String() : address;
}

Result<std::string> Client::Get(const std::string& address) {
  const std::string target = resolve(address, baseURL_);
  http::Request req = http::NewRequest("GET", target);
  req.header.Set("Content-Type", "application/json");
  auto resp = client_->Do(req);
  if (!resp) return fail(resp.error());
  auto body = resp->ReadBody();
  // The status is tested before the result of reading the body, so a 404 whose body cannot be read
  // is still reported as HTTP 404.
  if (resp->statusCode != 200)
    return fail(format("terraform registry %q answered HTTP %d", url::Redact(target), resp->statusCode));
  if (!body) return fail(body.error());
  return std::move(*body);
}

Result<std::vector<VersionEntry>> Client::ListVersions(const std::string& ns, const std::string& type) {
  const std::string address = "v1/providers/" + ns + "/" + type + "/versions";
  auto body = Get(address);
  if (!body) return fail(body.error());
  // Get resolves the relative address itself; the full one is built here just for decode's
  // messages.
  auto j = decode(*body, resolve(address, baseURL_));
  if (!j) return fail(j.error());
  std::vector<VersionEntry> out;
  auto versions = j->find("versions");
  // A missing or non-array "versions" counts as an empty listing, not as an error. Likewise,
  // elements that are not objects are skipped below, and absent fields stay empty.
  if (versions == j->end() || !versions->is_array()) return out;
  for (const auto& v : *versions) {
    if (!v.is_object()) continue;
    VersionEntry e;
    e.version = text(v, "version");
    if (auto p = v.find("protocols"); p != v.end() && p->is_array())
      for (const auto& x : *p)
        if (x.is_string()) e.protocols.push_back(x.get<std::string>());
    if (auto p = v.find("platforms"); p != v.end() && p->is_array())
      for (const auto& x : *p)
        if (x.is_object()) e.platforms.push_back(Platform{text(x, "os"), text(x, "arch")});
    out.push_back(std::move(e));
  }
  return out;
}

Result<PackageMetadata> Client::Package(const std::string& ns, const std::string& type, const std::string& version,
                                        const std::string& os, const std::string& arch) {
  const std::string address = "v1/providers/" + ns + "/" + type + "/" + version + "/download/" + os + "/" + arch;
  auto body = Get(address);
  if (!body) return fail(body.error());
  // Links in the metadata are relative to the metadata's own address, not to baseURL_: "p.zip"
  // found under ".../download/linux/amd64" becomes ".../download/linux/p.zip".
  const std::string full = resolve(address, baseURL_);
  auto j = decode(*body, full);
  if (!j) return fail(j.error());
  PackageMetadata m;
  m.filename = text(*j, "filename");
  m.shasum = text(*j, "shasum");
  // An absent link has to stay empty. Resolving "" would yield the metadata's own address, and the
  // emptiness checks in LockIndex::Hashes would no longer notice that the link is absent.
  auto link = [&](const char* key) {
    std::string v = text(*j, key);
    return v.empty() ? v : resolve(v, full);
  };
  m.downloadURL = link("download_url");
  m.shasumsURL = link("shasums_url");
  m.shasumsSignatureURL = link("shasums_signature_url");
  // Keys without armored text are left out; if none remains, VerifyDetachedSignature refuses the
  // empty list.
  if (auto keys = j->find("signing_keys"); keys != j->end() && keys->is_object()) {
    if (auto gpg = keys->find("gpg_public_keys"); gpg != keys->end() && gpg->is_array())
      for (const auto& k : *gpg)
        if (k.is_object() && !text(k, "ascii_armor").empty()) m.signingKeys.push_back(text(k, "ascii_armor"));
  }
  if (auto packages = j->find("packages"); packages != j->end() && packages->is_object()) {
    for (const auto& [name, value] : packages->items()) {
      std::vector<std::string> hashes;
      if (value.is_object())
        if (auto h = value.find("hashes"); h != value.end() && h->is_array())
          for (const auto& x : *h)
            if (x.is_string()) hashes.push_back(x.get<std::string>());
      // A value without hashes still adds an empty list, so there is one element per package. The
      // iteration follows json's sorted keys, not the order in the document.
      m.packages.push_back(std::move(hashes));
    }
  }
  return m;
}

}  // namespace korvatine::tfregistry
