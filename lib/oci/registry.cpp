/*
 * Talks HTTP to one repository of a registry and turns the answers into tags, descriptors, content
 * or errors. The public operations build a Call and hand it to send(), which adds a cached
 * Authorization value and, on a first 401 from the registry's host, lets authorize() answer the
 * challenge and repeats the request once. authorize() decides through mayUseCredentials() whether
 * the credential may be used at all, and may fetch a token first. Cached authorizations, the
 * loaded credential and the warning flag are shared between calls and are touched under mu_.
 * Content is compared with its digest before it is returned or uploaded.
 */
#include "lib/oci/registry.hpp"

#include <cctype>
#include <set>

#include "lib/format/format.hpp"
#include "lib/hash/hash.hpp"
#include "lib/http/curl.hpp"
#include "lib/json/json.hpp"
#include "lib/oci/auth.hpp"
#include "lib/url/url.hpp"

namespace korvatine::oci {

namespace {

// Cuts the parameters off a Content-Type value: "application/json; charset=utf-8" gives
// "application/json". Without a ";" find() returns npos and the whole value is kept.
std::string mediaTypeOf(const std::string& contentType) {
  std::string m = contentType.substr(0, contentType.find(';'));
  while (!m.empty() && m.back() == ' ') m.pop_back();
  return m;
}

std::string hostOf(const std::string& address) {
  auto u = url::Parse(address);
  return u ? u->host : "";
}

// Turns a relative link from the registry into a full address. When either part cannot be parsed,
// ref is returned as it came and the following request has to deal with it.
std::string resolveAgainst(const std::string& base, const std::string& ref) {
  auto b = url::Parse(base);
  if (!b) return ref;
  auto r = b->Parse(ref);
  return r ? r->String() : ref;
}

// Counterpart of ResponseError() for HEAD answers, which carry no body to read error codes from.
Error headError(const http::Response& resp) {
  Error e = Error::withPayload(format("%s %q: unexpected status code %d: %s", resp.request.Method(),
                                      url::Redact(resp.request.url), resp.statusCode, http::StatusText(resp.statusCode)),
                               HTTPStatus{resp.statusCode});
  // Wrapping both errors lets callers test for ErrNotFound and still read 404 through
  // StatusCode().
  if (resp.statusCode == 404) return Error::wrapping(e.message(), {ErrNotFound, e});
  return e;
}

Error notFound(const http::Response& resp, const std::string& body) {
  Error e = ResponseError(resp, body);
  return Error::wrapping(e.message(), {ErrNotFound, e});
}

}  // namespace

Error ResponseError(const http::Response& resp, const std::string& body) {
  std::string msg = format("%s %q: response status code %d: %s", resp.request.Method(), url::Redact(resp.request.url),
                           resp.statusCode, http::StatusText(resp.statusCode));
  // A body that is not JSON, or that has no usable "errors" entries, leaves the plain status text
  // above in place.
  auto v = json::Parse(body);
  if (v && v->is_object()) {
    if (auto it = v->find("errors"); it != v->end() && it->is_array()) {
      std::vector<std::string> parts;
      for (const auto& e : *it) {
        if (!e.is_object()) continue;
        std::string code = e.value("code", ""), message = e.value("message", "");
        // Codes are upper-case words joined by "_" ("NAME_UNKNOWN"): shown as "name unknown".
        for (char& c : code) c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Joins what is there: code "TOOMANYREQUESTS" with message "slow down" gives
        // "toomanyrequests: slow down", and either one alone stands without the colon. An entry
        // with neither is dropped.
        std::string p = code.empty() ? message : message.empty() ? code : code + ": " + message;
        if (!p.empty()) parts.push_back(p);
      }
      if (!parts.empty()) {
        msg = format("%s %q: response status code %d: ", resp.request.Method(), url::Redact(resp.request.url),
                     resp.statusCode);
        for (size_t i = 0; i < parts.size(); ++i) msg += (i ? "; " : "") + parts[i];
      }
    }
  }
  // The status travels as payload, so StatusCode() and IsTooManyRequests() need not parse the
  // message.
  return Error::withPayload(msg, HTTPStatus{resp.statusCode});
}

int StatusCode(const Error& e) {
  // The payload is looked up on the error, so errors that did not come from an HTTP answer give 0.
  const HTTPStatus* s = e.as<HTTPStatus>();
  return s ? s->Code : 0;
}

Repository::Repository(const Reference& ref, ClientOptions options)
    : registry_(ref.Registry), repository_(ref.Repository), options_(std::move(options)) {
  // After the constructor HTTP is set and the accept list is not empty; send() and accept() rely
  // on this without checking again.
  if (!options_.HTTP) options_.HTTP = std::make_shared<http::Client>(http::NewCurlTransport());
  if (options_.ManifestMediaTypes.empty())
    options_.ManifestMediaTypes = {MediaTypeImageManifest, MediaTypeImageIndex, MediaTypeDockerManifest,
                                   MediaTypeDockerManifestList};
}

std::string Repository::base() const {
  // The public registry answers its API on another name.
  std::string host = registry_ == DefaultRegistry ? "registry-1.docker.io" : registry_;
  return std::string(options_.PlainHTTP ? "http://" : "https://") + host + "/v2/" + repository_;
}

std::string Repository::accept() const {
  std::string a;
  for (size_t i = 0; i < options_.ManifestMediaTypes.size(); ++i) a += (i ? ", " : "") + options_.ManifestMediaTypes[i];
  return a;
}

// Tells whether credentials may go to address: yes over a scheme other than "http", and over plain
// HTTP only when the host is loopback. An address that cannot be parsed is judged by PlainHTTP and
// the registry's own host instead.
bool Repository::mayUseCredentials(const std::string& address) {
  auto u = url::Parse(address);
  bool plain = u ? u->scheme == "http" : options_.PlainHTTP;
  if (!plain || IsLoopbackRegistry(u ? u->host : registry_)) return true;
  // warned_ keeps this to one message per Repository, although authorize() may ask several times.
  // It is set only when there is a Warn function to call.
  if (!warned_ && options_.Warn) {
    warned_ = true;
    options_.Warn(format("credentials for %s are not sent over plain HTTP to a host that is not loopback; "
                         "asking anonymously",
                         registry_));
  }
  return false;
}

// Asks the store on first use and keeps the answer for later challenges. Without a store the
// result is the empty credential, which authorize() treats as anonymous. Runs with mu_ held by
// send().
Result<Credential> Repository::credential() {
  if (credentialLoaded_) return credential_;
  credentialLoaded_ = true;
  if (!options_.Credentials) return credential_;
  auto c = options_.Credentials->Get(registry_);
  if (!c) {
    // A failed lookup is not remembered, so the next challenge asks the store again.
    credentialLoaded_ = false;
    return fail(c.error());
  }
  credential_ = *c;
  return credential_;
}

// Works out the Authorization value that answers a 401. With retry true the result is the header
// value to send; an empty result with retry false means there is nothing to answer with, and
// send() then hands the 401 to its caller. Must be called with mu_ held, because it changes the
// credential and warning state.
Result<std::string> Repository::authorize(const http::Response& resp, bool push, bool& retry) {
  retry = false;
  std::vector<Challenge> challenges;
  // A registry may repeat the header and put several challenges into one value, so they are
  // gathered first. The pointers below point into this vector, which must not grow after they are
  // taken.
  for (const auto& v : resp.header.Values("Www-Authenticate"))
    for (auto& c : ParseChallenges(v)) challenges.push_back(std::move(c));
  const Challenge* bearer = nullptr;
  const Challenge* basic = nullptr;
  for (const auto& c : challenges) {
    if (c.Scheme == "bearer" && !bearer) bearer = &c;
    if (c.Scheme == "basic" && !basic) basic = &c;
  }
  // Bearer wins when both schemes are offered; the first challenge of a scheme is the one used.
  if (bearer) {
    auto realmIt = bearer->Params.find("realm");
    if (realmIt == bearer->Params.end() || realmIt->second.empty()) return fail("bearer challenge without realm");
    std::string realm = realmIt->second;
    // The realm comes from the registry's answer, so it has to parse as an http or https address
    // before a request is made to it.
    auto ru = url::Parse(realm);
    if (!ru || (ru->scheme != "https" && ru->scheme != "http")) return fail(format("invalid token realm %q", realm));
    Credential cred;
    // Both addresses must qualify, since the credential goes to the token service and the token
    // obtained with it goes to the registry. Otherwise cred stays empty and the token is asked for
    // anonymously.
    if (mayUseCredentials(realm) && mayUseCredentials(base())) {
      auto c = credential();
      if (!c) return fail(c.error());
      cred = *c;
    }
    // A ready access token is sent as it is, without a request to the token service.
    if (!cred.AccessToken.empty()) {
      retry = true;
      return "Bearer " + cred.AccessToken;
    }
    std::vector<std::string> scopes{RepositoryScope(repository_, push ? std::vector<std::string>{"pull", "push"}
                                                                      : std::vector<std::string>{"pull"})};
    // The registry's own scope is added only when it differs from the computed one, so the usual
    // case asks for a single scope.
    if (auto s = bearer->Params.find("scope"); s != bearer->Params.end() && !s->second.empty() && s->second != scopes[0])
      scopes.push_back(s->second);
    std::string service;
    if (auto s = bearer->Params.find("service"); s != bearer->Params.end()) service = s->second;
    http::Request req;
    // A refresh token takes precedence over user name and password and is posted in the form body.
    // Here the scopes are one space-separated field, while the GET request below repeats the
    // "scope" parameter.
    if (!cred.RefreshToken.empty()) {
      std::string form = "grant_type=refresh_token&client_id=korvatine&refresh_token=" + url::QueryEscape(cred.RefreshToken);
      if (!service.empty()) form += "&service=" + url::QueryEscape(service);
      std::string joined;
      for (size_t i = 0; i < scopes.size(); ++i) joined += (i ? " " : "") + scopes[i];
      form += "&scope=" + url::QueryEscape(joined);
      req = http::NewRequest("POST", realm, form);
      req.header.Set("Content-Type", "application/x-www-form-urlencoded");
    } else {
      std::string q;
      if (!service.empty()) q += "service=" + url::QueryEscape(service);
      for (const auto& s : scopes) q += (q.empty() ? "" : "&") + std::string("scope=") + url::QueryEscape(s);
      // The realm may already carry a query, in which case the parameters are appended with "&"
      // instead of "?".
      std::string address = realm + (realm.find('?') == std::string::npos ? "?" : "&") + q;
      req = http::NewRequest("GET", address);
      if (!cred.Username.empty() || !cred.Password.empty())
        req.header.Set("Authorization", "Basic " + hash::Base64Encode(cred.Username + ":" + cred.Password));
    }
    if (!options_.UserAgent.empty()) req.header.Set("User-Agent", options_.UserAgent);
    auto tr = options_.HTTP->Do(req);
    if (!tr) return fail(errorf("fetching token: %w", tr.error()));
    auto body = tr->ReadBody();
    if (!body) return fail(errorf("fetching token: %w", body.error()));
    if (tr->statusCode != 200) return fail(errorf("fetching token: %w", ResponseError(*tr, *body)));
    auto token = ParseTokenResponse(*body);
    if (!token) return fail(errorf("fetching token: %w", token.error()));
    retry = true;
    return "Bearer " + *token;
  }
  if (basic) {
    // Returning with retry still false keeps the 401 as the outcome; sending the same request
    // again without credentials would gain nothing.
    if (!mayUseCredentials(base())) return std::string();
    auto c = credential();
    if (!c) return fail(c.error());
    // An empty credential is not worth a second request either.
    if (c->Username.empty() && c->Password.empty()) return std::string();
    retry = true;
    return "Basic " + hash::Base64Encode(c->Username + ":" + c->Password);
  }
  return std::string();
}

// Sends a call, with one repeat after an answered challenge. The request is rebuilt for each
// attempt, so the second one carries the new Authorization value. push selects the scope asked for
// and the cache entry used. Statuses other than a 401 that can be answered are left to the caller.
Result<http::Response> Repository::send(const Call& call, bool push) {
  std::string scopeKey = push ? "pull,push" : "pull";
  // Next-page links and upload locations come from the registry and may lead to another host. Such
  // a host gets no Authorization header from here, and its 401 is returned as it is.
  bool sameHost = hostOf(call.url) == hostOf(base());
  for (int attempt = 0;; ++attempt) {
    http::Request req = call.body ? http::NewRequest(call.method, call.url, *call.body) : http::NewRequest(call.method, call.url);
    for (const auto& [k, v] : call.header.Fields()) req.header.Add(k, v);
    if (!options_.UserAgent.empty()) req.header.Set("User-Agent", options_.UserAgent);
    if (sameHost) {
      // The lock covers the lookup alone, so requests of several threads can run side by side.
      std::lock_guard lock(mu_);
      auto it = authorization_.find(scopeKey);
      // A Basic value does not depend on the scope and serves pulls and pushes alike, so it is the
      // fallback for both keys.
      if (it == authorization_.end()) it = authorization_.find("basic");
      if (it != authorization_.end()) req.header.Set("Authorization", it->second);
    }
    auto resp = options_.HTTP->Do(req);
    if (!resp) return resp;
    // An attempt number above 0 means the new value was refused too; giving up here bounds the
    // loop to two requests.
    if (resp->statusCode != 401 || attempt > 0 || !sameHost) return resp;
    bool retry = false;
    // Held through authorize() and thus through its token request, which serializes token fetches.
    // It is released at the end of the iteration, before the lookup above locks the same
    // non-recursive mutex again.
    std::lock_guard lock(mu_);
    auto auth = authorize(*resp, push, retry);
    if (!auth) return fail(auth.error());
    if (!retry) return resp;
    // Replaces an outdated entry as well: a token that expired in the cache earns a 401 on the
    // first attempt and is overwritten here.
    authorization_[auth->starts_with("Basic ") ? "basic" : scopeKey] = *auth;
  }
}

Result<std::vector<std::string>> Repository::Tags() {
  std::vector<std::string> tags;
  std::string address = base() + "/tags/list";
  std::set<std::string> seen;
  for (int page = 0; !address.empty(); ++page) {
    // Stops both endless lists and links that lead back to a page already read. With MaxTagPages
    // of 2, two pages are read and a link to a third is an error.
    if (page >= options_.MaxTagPages || !seen.insert(address).second)
      return fail(format("listing tags of %s: too many pages", registry_ + "/" + repository_));
    auto resp = send({"GET", address, {}, std::nullopt}, false);
    if (!resp) return fail(resp.error());
    auto body = resp->ReadBody();
    if (!body) return fail(body.error());
    if (resp->statusCode == 404) return fail(notFound(*resp, *body));
    if (resp->statusCode != 200) return fail(ResponseError(*resp, *body));
    auto v = json::Parse(*body);
    if (!v || !v->is_object()) return fail(format("listing tags: unreadable answer from %s", url::Redact(address)));
    // A missing or null "tags" counts as an empty page, and its next link is still followed.
    if (auto it = v->find("tags"); it != v->end() && it->is_array())
      for (const auto& t : *it)
        if (t.is_string()) tags.push_back(t.get<std::string>());
    std::string next;
    for (const auto& link : resp->header.Values("Link"))
      if (auto n = NextLink(link)) {
        // The link is often relative, so it is resolved against the page it came from. Without
        // one, next stays empty and ends the loop.
        next = resolveAgainst(address, *n);
        break;
      }
    address = next;
  }
  return tags;
}

Result<std::pair<Descriptor, std::string>> Repository::FetchReference(const std::string& reference) {
  // A tag cannot contain ":", while a digest has one after its algorithm.
  bool byDigest = reference.find(':') != std::string::npos;
  if (byDigest)
    if (auto st = ValidateDigest(reference); !st) return fail(st.error());
  http::Header h;
  h.Set("Accept", accept());
  auto resp = send({"GET", base() + "/manifests/" + reference, h, std::nullopt}, false);
  if (!resp) return fail(resp.error());
  // A declared length that is too large is refused before the body is read. An answer without a
  // usable length passes here and is measured after reading.
  if (resp->contentLength > static_cast<std::int64_t>(options_.MaxManifestSize))
    return fail(format("manifest %s is larger than %d bytes", reference, options_.MaxManifestSize));
  auto body = resp->ReadBody();
  if (!body) return fail(body.error());
  if (resp->statusCode == 404) return fail(notFound(*resp, *body));
  if (resp->statusCode != 200) return fail(ResponseError(*resp, *body));
  if (body->size() > options_.MaxManifestSize)
    return fail(format("manifest %s is larger than %d bytes", reference, options_.MaxManifestSize));
  Descriptor d;
  d.MediaType = mediaTypeOf(resp->header.Get("Content-Type"));
  // Servers that send no type or a generic one leave the real type to the manifest's own
  // "mediaType" field. If that is missing too, the type stays as the header gave it.
  if (d.MediaType.empty() || d.MediaType == "application/json") {
    auto v = json::Parse(*body);
    if (v && v->is_object() && v->contains("mediaType") && (*v)["mediaType"].is_string())
      d.MediaType = (*v)["mediaType"].get<std::string>();
  }
  d.Size = static_cast<std::int64_t>(body->size());
  // A digest is a promise about the content and must match. A tag promises nothing, so the digest
  // is computed from the bytes received.
  if (byDigest) {
    if (!MatchesDigest(*body, reference)) return fail(format("manifest %s does not match its digest", reference));
    d.Digest = reference;
  } else {
    d.Digest = Digest(*body);
    std::string said = resp->header.Get("Docker-Content-Digest");
    // A header that is missing or uses another algorithm is not compared; the computed digest is
    // returned in either case.
    if (!said.empty() && said.starts_with("sha256:") && said != d.Digest)
      return fail(format("manifest %s: the registry's digest %s does not match the content", reference, said));
  }
  return std::make_pair(d, std::move(*body));
}

Result<Descriptor> Repository::headManifest(const std::string& reference) {
  http::Header h;
  h.Set("Accept", accept());
  auto resp = send({"HEAD", base() + "/manifests/" + reference, h, std::nullopt}, false);
  if (!resp) return fail(resp.error());
  (void)resp->ReadBody();
  if (resp->statusCode != 200) return fail(headError(*resp));
  Descriptor d;
  d.MediaType = mediaTypeOf(resp->header.Get("Content-Type"));
  d.Digest = resp->header.Get("Docker-Content-Digest");
  d.Size = resp->contentLength;
  // A HEAD answer may lack some of these headers. The manifest is then fetched in full and its
  // descriptor derived from the content.
  if (d.Digest.empty() || d.Size < 0 || d.MediaType.empty()) {
    auto got = FetchReference(reference);
    if (!got) return fail(got.error());
    return got->first;
  }
  // Checks the form of the digest only, as there is no content here to compare it with.
  if (auto st = ValidateDigest(d.Digest); !st) return fail(st.error());
  return d;
}

Result<Descriptor> Repository::Resolve(const std::string& reference) { return headManifest(reference); }

Result<std::string> Repository::Fetch(const Descriptor& d) {
  if (auto st = ValidateDigest(d.Digest); !st) return fail(st.error());
  // Manifests live under another path than blobs and need the Accept header, which
  // FetchReference() handles together with the digest check.
  if (IsManifestMediaType(d.MediaType)) {
    auto got = FetchReference(d.Digest);
    if (!got) return fail(got.error());
    return std::move(got->second);
  }
  auto resp = send({"GET", base() + "/blobs/" + d.Digest, {}, std::nullopt}, false);
  if (!resp) return fail(resp.error());
  auto body = resp->ReadBody();
  if (!body) return fail(body.error());
  if (resp->statusCode == 404) return fail(notFound(*resp, *body));
  if (resp->statusCode != 200) return fail(ResponseError(*resp, *body));
  if (static_cast<std::int64_t>(body->size()) != d.Size || !MatchesDigest(*body, d.Digest))
    return fail(format("blob %s does not match its descriptor", d.Digest));
  return std::move(*body);
}

Result<bool> Repository::Exists(const Descriptor& d) {
  if (auto st = ValidateDigest(d.Digest); !st) return fail(st.error());
  bool manifest = IsManifestMediaType(d.MediaType);
  http::Header h;
  if (manifest) h.Set("Accept", accept());
  // Asks with the push scope, so a Push() that follows finds its token already cached.
  auto resp = send({"HEAD", base() + (manifest ? "/manifests/" : "/blobs/") + d.Digest, h, std::nullopt}, true);
  if (!resp) return fail(resp.error());
  (void)resp->ReadBody();
  if (resp->statusCode == 200) return true;
  if (resp->statusCode == 404) return false;
  // Other statuses are errors, so a refused or throttled request is not mistaken for missing
  // content.
  return fail(ResponseError(*resp, ""));
}

// Uploads in two steps: a POST opens an upload and yields its location, then one PUT sends the
// whole content there and names the digest that closes it.
Status Repository::pushBlob(const Descriptor& d, const std::string& content) {
  std::string start = base() + "/blobs/uploads/";
  // The empty string makes this a request with an empty body; std::nullopt would make send() build
  // one without a body.
  auto resp = send({"POST", start, {}, std::string()}, true);
  if (!resp) return fail(resp.error());
  auto body = resp->ReadBody();
  if (!body) return fail(body.error());
  if (resp->statusCode != 202) return fail(ResponseError(*resp, *body));
  std::string location = resp->header.Get("Location");
  if (location.empty()) return fail(format("starting the upload of %s: no upload location", d.Digest));
  location = resolveAgainst(start, location);
  // The location can hold state of the registry in its query, which must be kept: "u1?state=x"
  // becomes "u1?state=x&digest=" and the escaped digest.
  location += (location.find('?') == std::string::npos ? "?" : "&") + std::string("digest=") + url::QueryEscape(d.Digest);
  http::Header h;
  h.Set("Content-Type", MediaTypeOctetStream);
  auto put = send({"PUT", location, h, content}, true);
  if (!put) return fail(put.error());
  auto putBody = put->ReadBody();
  if (!putBody) return fail(putBody.error());
  if (put->statusCode != 201) return fail(ResponseError(*put, *putBody));
  return {};
}

Status Repository::pushManifest(const Descriptor& d, const std::string& content, const std::string& reference) {
  http::Header h;
  h.Set("Content-Type", d.MediaType);
  auto resp = send({"PUT", base() + "/manifests/" + reference, h, content}, true);
  if (!resp) return fail(resp.error());
  auto body = resp->ReadBody();
  if (!body) return fail(body.error());
  if (resp->statusCode != 201 && resp->statusCode != 200) return fail(ResponseError(*resp, *body));
  return {};
}

Status Repository::Push(const Descriptor& d, const std::string& content) {
  // Checked before the first request, so content that does not fit its descriptor leaves no
  // half-finished upload behind.
  if (!MatchesDigest(content, d.Digest) || static_cast<std::int64_t>(content.size()) != d.Size)
    return fail(format("content does not match its descriptor %s", d.Digest));
  if (IsManifestMediaType(d.MediaType)) return pushManifest(d, content, d.Digest);
  return pushBlob(d, content);
}

Status Repository::Tag(const Descriptor& d, const std::string& reference) {
  // There is no call that adds a name to a stored manifest, so the bytes are fetched and put again
  // unchanged under the new reference, which keeps the digest the same.
  auto content = Fetch(d);
  if (!content) return fail(content.error());
  return pushManifest(d, *content, reference);
}

Status Repository::PushReference(const Descriptor& d, const std::string& content, const std::string& reference) {
  // Blobs are addressed by digest alone, so reference is ignored for them.
  if (!IsManifestMediaType(d.MediaType)) return Push(d, content);
  if (!MatchesDigest(content, d.Digest)) return fail(format("content does not match its descriptor %s", d.Digest));
  return pushManifest(d, content, reference);
}

}  // namespace korvatine::oci
