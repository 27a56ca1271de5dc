/*
 * Checks inline registry credentials, turns them into credential stores and HTTP client options,
 * and rewrites image names from a mirror prefix to an upstream one. The two checkers collect
 * problem texts in a vector and fail once with all of them joined, while the host and path helpers
 * report through a string that is empty on success. Mapping validation and mapping resolution
 * share the same one-slash normalisation, so both agree on which mirror prefixes are equal.
 * Resolution does not run the validation itself, so a caller that wants bad tables rejected has to
 * validate first.
 */
#include "pkg/plugins/utils/docker/docker.hpp"

#include <arpa/inet.h>

#include <set>
#include <vector>

#include "lib/format/format.hpp"
#include "lib/http/curl.hpp"
#include "lib/regexp/regexp.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::utils::docker {

namespace {

const regexp::Regexp& pathComponent() {
  // Compiled once, on first use. Separators have to stand between alphanumerics: "a__b" and
  // "a-b.c" match, while "a..b", "-a" and "Lib" do not.
  static const regexp::Regexp re = regexp::Regexp::MustCompile("^[a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*$");
  return re;
}

std::string trimSlashes(const std::string& s) {
  // Strips every slash at both ends, so "///" gives "" and "/a/b/" gives "a/b"; callers use the
  // result just to test for emptiness.
  size_t b = s.find_first_not_of('/');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of('/') - b + 1);
}

std::string dropTrailingSlash(std::string s) {
  // Drops one slash at most: "host//" becomes "host/", whose last segment is still empty and is
  // refused by checkUpstream.
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// "" when the port is a run of digits, else the failure text.
std::string checkPort(const std::string& port) {
  // A colon followed by anything but digits reads as a tag, as in "host:abc", hence the wording.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return "the upstream prefix holds a tag";
  return "";
}

std::string checkHost(const std::string& h) {
  // Brackets mark an IPv6 literal, whose own colons must not be mistaken for the port separator.
  // In "[::1]:5000" the bracket closes at index 4, the address is "::1" and the port starts at
  // index 6.
  if (h.starts_with("[")) {
    size_t close = h.find(']');
    if (close == std::string::npos) return "the upstream prefix has an unclosed IPv6 address";
    std::string addr = h.substr(1, close - 1);
    in6_addr buf;
    if (inet_pton(AF_INET6, addr.c_str(), &buf) != 1)
      return format("the upstream prefix has an invalid IPv6 address %q", addr);
    if (close + 1 == h.size()) return "";
    if (h[close + 1] != ':') return "the upstream prefix has an invalid registry host";
    return checkPort(h.substr(close + 2));
  }
  size_t colon = h.find(':');
  if (colon == std::string::npos) return "";
  if (colon == 0) return "the upstream prefix holds a tag";
  return checkPort(h.substr(colon + 1));
}

// Returns "" or the first failure found. The first segment is judged as a host, which may have
// capitals and a port; later ones must be repository path components, where a colon can just mean
// a tag.
std::string checkUpstream(const std::string& u) {
  // Comes before the split so that "//" is reported as empty and not as having an empty segment.
  if (trimSlashes(u).empty()) return "the upstream prefix is empty";
  if (u.find_first_of(" \t\r\n@") != std::string::npos) return "the upstream prefix holds whitespace or a digest";
  std::string rest = dropTrailingSlash(u);
  size_t start = 0;
  for (int i = 0;; ++i) {
    size_t slash = rest.find('/', start);
    std::string seg = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg.empty()) return "the upstream prefix has an empty path segment";
    if (i == 0) {
      if (std::string e = checkHost(seg); !e.empty()) return e;
    } else if (seg.find(':') != std::string::npos) {
      return "the upstream prefix holds a tag";
    } else if (!pathComponent().MatchString(seg)) {
      return format(
          "the upstream prefix has an invalid repository path component %q, only lowercase letters, digits and "
          "separators are allowed",
          seg);
    }
    if (slash == std::string::npos) return "";
    start = slash + 1;
  }
}

// Holds its own copy of the key chain, so it can outlive the InlineKeyChain it was made from.
class InlineStore : public oci::CredentialStore {
 public:
  explicit InlineStore(InlineKeyChain k) : k_(std::move(k)) {}
  Result<oci::Credential> Get(const std::string&) override {
    oci::Credential c;
    c.Username = k_.Username;
    c.Password = k_.Password;
    c.AccessToken = k_.Token;
    return c;
  }

 private:
  InlineKeyChain k_;
};

std::string joinLines(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

Status InlineKeyChain::Validate() const {
  std::vector<std::string> problems;
  // At most one of these three checks can hold. A token beside a lone user name or password is
  // reported by the pair checks below, not as a token conflict.
  if (!Token.empty() && !Username.empty() && !Password.empty())
    problems.push_back("Specifying a (bearer) token is invalid when a username and a password are provided.");
  if (!Username.empty() && Password.empty())
    problems.push_back("Docker registry username provided but not the password");
  if (Username.empty() && !Password.empty())
    problems.push_back("Docker registry password provided but not the username");
  if (problems.empty()) return {};
  return fail(format("validation error: the provided manifest configuration had the following validation errors:\n%s",
                     joinLines(problems, "\n\n")));
}

std::shared_ptr<oci::CredentialStore> InlineKeyChain::Resolve() const { return std::make_shared<InlineStore>(*this); }

RegistryAccess RegistryAccess::New(const InlineKeyChain& inline_) {
  return {CredentialChain(inline_), std::make_shared<http::Client>(http::NewCurlTransport())};
}

oci::ClientOptions RegistryAccess::Options(const oci::Reference& ref) const {
  oci::ClientOptions o;
  o.HTTP = http;
  o.PlainHTTP = oci::IsLoopbackRegistry(ref.Registry);
  o.Credentials = credentials;
  o.ManifestMediaTypes = oci::AllManifestMediaTypes();
  // The message is passed as an argument, not as the format, so a percent sign in it is printed as
  // it stands.
  o.Warn = [](const std::string& m) { core::log::Warningf("%s", m); };
  return o;
}

std::shared_ptr<oci::CredentialStore> CredentialChain(const InlineKeyChain& inline_) {
  std::vector<std::shared_ptr<oci::CredentialStore>> chain;
  if (!inline_.Empty()) chain.push_back(inline_.Resolve());
  chain.push_back(std::make_shared<oci::LazyDockerStore>());
  return std::make_shared<oci::ChainStore>(std::move(chain));
}

Status ValidateRegistryMappings(const RegistryMappings& mappings) {
  std::vector<std::string> problems;
  std::map<std::string, std::string> seen;  // normalised mirror prefix → as written
  // The map iterates in key order, so the problems come out in a stable order. One entry can add
  // two of them, one for each side.
  for (const auto& [m, u] : mappings) {
    if (trimSlashes(m).empty()) {
      problems.push_back(format("registry mapping %q => %q: the mirror prefix is empty", m, u));
    } else {
      std::string n = dropTrailingSlash(m);
      // "a" and "a/" are distinct map keys but both normalise to "a", which would leave two
      // upstreams for one mirror.
      if (auto it = seen.find(n); it != seen.end())
        problems.push_back(format("registry mapping %q => %q: the mirror prefix is the same as %q", m, u, it->second));
      seen[n] = m;
    }
    if (std::string e = checkUpstream(u); !e.empty())
      problems.push_back(format("registry mapping %q => %q: %s", m, u, e));
  }
  if (problems.empty()) return {};
  return fail(format("invalid registry mappings:\n%s", joinLines(problems, "\n")));
}

std::string ResolveRegistryMappings(const RegistryMappings& mappings, const std::string& image) {
  const std::string* best = nullptr;
  std::string bestN;
  for (const auto& [m, u] : mappings) {
    std::string n = dropTrailingSlash(m);
    // A lone "/" normalises to "", which would otherwise match an image that starts with a slash.
    if (n.empty()) continue;
    // The character after the prefix must be a slash, so "reg/a" applies to "reg/a/img" but not to
    // "reg/ab".
    bool applies = image == n || (image.starts_with(n) && image.size() > n.size() && image[n.size()] == '/');
    if (applies && (!best || n.size() > bestN.size())) {
      best = &u;
      bestN = n;
    }
  }
  if (!best) return image;
  // The remainder keeps its leading slash, so the upstream must lose its own: "up2/" with
  // "reg/a/b/img" gives "up2" plus "/img".
  return dropTrailingSlash(*best) + image.substr(bestN.size());
}

}  // namespace korvatine::plugins::utils::docker
