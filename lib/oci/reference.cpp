#include "lib/oci/reference.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "lib/format/format.hpp"
#include "lib/url/url.hpp"

namespace korvatine::oci {

namespace {

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

Error invalid(std::string_view text, std::string_view why) {
  // What was typed may hold credentials ("https://user:secret@..."): never shown.
  return Error::wrapping(format("invalid reference %q: %s", url::RedactText(text), url::RedactText(why)),
                         {ErrInvalidReference});
}

// One path component: [a-z0-9]+ ((\.|_|__|-+) [a-z0-9]+)*
bool validComponent(std::string_view c) {
  if (c.empty() || !isLowerAlnum(c.front()) || !isLowerAlnum(c.back())) return false;
  size_t i = 0;
  while (i < c.size()) {
    if (isLowerAlnum(c[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    if (c[i] == '.') j = i + 1;
    else if (c[i] == '_') j = (i + 1 < c.size() && c[i + 1] == '_') ? i + 2 : i + 1;
    else if (c[i] == '-') {
      while (j < c.size() && c[j] == '-') ++j;
    } else return false;
    if (j >= c.size() || !isLowerAlnum(c[j])) return false;
    i = j;
  }
  return true;
}

bool validLabel(std::string_view l) {
  if (l.empty() || l.size() > 63) return false;
  if (!std::isalnum(static_cast<unsigned char>(l.front())) || !std::isalnum(static_cast<unsigned char>(l.back())))
    return false;
  for (char c : l)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

bool validPort(std::string_view p) {
  if (p.empty() || p.size() > 5) return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  return true;
}

// Splits "host:port" / "[v6]:port" into host and port ("" when none).
bool splitHostPort(std::string_view text, std::string_view& host, std::string_view& port) {
  port = {};
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(0, close + 1);
    std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = rest.substr(1);
    return validPort(port);
  }
  size_t colon = text.rfind(':');
  host = text.substr(0, colon);
  if (colon != std::string_view::npos) {
    port = text.substr(colon + 1);
    if (!validPort(port)) return false;
  }
  return true;
}

// Name part [@digest] or [:tag] split; the tag colon is the last one after the last "/".
struct Parts {
  std::string_view name, tag, digest;
};

Result<Parts> split(std::string_view text) {
  Parts p;
  std::string_view rest = text;
  if (size_t at = rest.find('@'); at != std::string_view::npos) {
    p.digest = rest.substr(at + 1);
    rest = rest.substr(0, at);
    if (auto st = ValidateDigest(p.digest); !st) return fail(invalid(text, st.error().message()));
  }
  size_t slash = rest.rfind('/');
  size_t colon = rest.rfind(':');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    p.tag = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
    if (!IsValidTag(p.tag)) return fail(invalid(text, format("invalid tag %q", p.tag)));
  }
  p.name = rest;
  return p;
}

}  // namespace

bool Reference::IsDigest() const { return Reference.find(':') != std::string::npos; }

std::string Reference::Tag() const { return IsDigest() ? "" : Reference; }

std::string Reference::Name() const { return Registry + "/" + Repository; }

std::string Reference::String() const {
  if (Reference.empty()) return Name();
  return Name() + (IsDigest() ? "@" : ":") + Reference;
}

Status ValidateDigest(std::string_view digest) {
  size_t colon = digest.find(':');
  if (colon == std::string_view::npos) return fail(format("invalid digest %q", digest));
  std::string_view algorithm = digest.substr(0, colon), hex = digest.substr(colon + 1);
  size_t want = algorithm == "sha256" ? 64 : algorithm == "sha384" ? 96 : algorithm == "sha512" ? 128 : 0;
  if (want == 0) return fail(format("unsupported digest algorithm %q", algorithm));
  if (hex.size() != want) return fail(format("invalid digest %q", digest));
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return fail(format("invalid digest %q", digest));
  return {};
}

bool IsValidTag(std::string_view tag) {
  if (tag.empty() || tag.size() > 128 || !isWord(tag.front())) return false;
  for (char c : tag)
    if (!isWord(c) && c != '.' && c != '-') return false;
  return true;
}

bool IsValidRepository(std::string_view repository) {
  if (repository.empty() || repository.size() > 255) return false;
  size_t start = 0;
  while (true) {
    size_t slash = repository.find('/', start);
    if (!validComponent(repository.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool IsValidRegistry(std::string_view text) {
  std::string_view host, port;
  if (text.empty() || !splitHostPort(text, host, port)) return false;
  if (host.empty()) return false;
  if (host.front() == '[') {
    std::string inner(host.substr(1, host.size() - 2));
    unsigned char buf[16];
    return ::inet_pton(AF_INET6, inner.c_str(), buf) == 1;
  }
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    if (!validLabel(host.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool IsLoopbackRegistry(std::string_view text) {
  std::string_view host, port;
  if (!splitHostPort(text, host, port)) return false;
  std::string h(host);
  if (!h.empty() && h.front() == '[') h = h.substr(1, h.size() - 2);
  std::string lower;
  for (char c : h) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "localhost") return true;
  unsigned char buf[16];
  if (::inet_pton(AF_INET, h.c_str(), buf) == 1) return buf[0] == 127;
  if (::inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(buf, buf + 16, one);
  }
  return false;
}

Result<Reference> ParseReference(std::string_view text) {
  auto parts = split(text);
  if (!parts) return fail(parts.error());
  size_t slash = parts->name.find('/');
  if (slash == std::string_view::npos) return fail(invalid(text, "missing registry or repository"));
  Reference r;
  r.Registry = std::string(parts->name.substr(0, slash));
  r.Repository = std::string(parts->name.substr(slash + 1));
  if (!IsValidRegistry(r.Registry)) return fail(invalid(text, format("invalid registry %q", r.Registry)));
  if (!IsValidRepository(r.Repository)) return fail(invalid(text, format("invalid repository %q", r.Repository)));
  r.Reference = std::string(parts->digest.empty() ? parts->tag : parts->digest);
  return r;
}

Result<Reference> ParseNormalizedReference(std::string_view text) {
  auto parts = split(text);
  if (!parts) return fail(parts.error());
  Reference r;
  std::string_view name = parts->name;
  size_t slash = name.find('/');
  std::string_view first = name.substr(0, slash);
  bool hasHost = slash != std::string_view::npos &&
                 (first.find('.') != std::string_view::npos || first.find(':') != std::string_view::npos ||
                  first == "localhost" || first.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos);
  if (hasHost) {
    r.Registry = std::string(first);
    r.Repository = std::string(name.substr(slash + 1));
  } else {
    r.Registry = DefaultRegistry;
    r.Repository = std::string(name);
  }
  if (r.Registry == "index.docker.io") r.Registry = DefaultRegistry;
  if (r.Registry == DefaultRegistry && r.Repository.find('/') == std::string::npos) r.Repository = "library/" + r.Repository;
  if (!IsValidRegistry(r.Registry)) return fail(invalid(text, format("invalid registry %q", r.Registry)));
  if (!IsValidRepository(r.Repository)) return fail(invalid(text, format("invalid repository %q", r.Repository)));
  r.Reference = std::string(!parts->digest.empty() ? parts->digest : !parts->tag.empty() ? parts->tag : "latest");
  return r;
}

}  // namespace korvatine::oci
