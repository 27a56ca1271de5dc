/*
 * Turns addresses into decoded parts and back, resolves references, handles query parameters and
 * masks credentials. Parsing cuts off the fragment, scheme, query and authority in turn and leaves
 * the path; the coded pieces go through unescape with a Mode of their own, and writing uses escape
 * with the same modes. The written form of a path or fragment is stored beside the decoded one
 * when the default encoding would not reproduce it. Parse errors pass the address through
 * RedactText before quoting it. RedactText and RedactQuerySecrets scan plain text, which need not
 * parse.
 */
#include "lib/url/url.hpp"

#include <algorithm>
#include <cctype>

#include "lib/format/format.hpp"

namespace korvatine::url {

namespace {

// The part of an address being coded, since a byte can be plain in one part and a delimiter in
// another: "/" stays in Path but becomes "%2F" in PathSegment. Zone is the text from "%25" on
// inside IPv6 brackets.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a hex digit, so isHex has to come first; other bytes would give a meaningless number.
// "F" gives 'F' - 'A' + 10 = 15.
unsigned char unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Bytes without a rule of their own reach the final true, so blanks, "%" and non-ASCII bytes are
// escaped in every mode.
bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  if (mode == Mode::Host || mode == Mode::Zone) {
    switch (c) {
      // These stay plain so that "[::1]:80" survives. "%" is not among them, so the percent sign
      // of a zone is written back as "%25".
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
      case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::Path: return c == '?';
        case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent: return true;
        case Mode::Fragment: return false;
        // Host and Zone get here with "/", "?" or "@", which then fall through to the final true.
        default: break;
      }
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
    }
  }
  return true;
}

// Works in two passes: the first checks every escape and finds out whether anything needs
// translating, so the second can decode without bounds checks and no half-decoded text is
// returned.
Result<std::string> unescape(std::string_view s, Mode mode) {
  size_t n = 0;
  bool hasPlus = false;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c == '%') {
      ++n;
      // An escape needs two more bytes. For "%4", 0 + 2 >= 2 stops here before s[i + 2] is read.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        std::string_view bad = s.substr(i, 3);
        return fail(format("invalid URL escape %q", bad));
      }
      // In a host, escapes are only for non-ASCII bytes, and "%25" for the
      // percent sign of an IPv6 zone.
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25")
        return fail(format("invalid URL escape %q", s.substr(i, 3)));
      if (mode == Mode::Zone) {
        unsigned char v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        // A zone may escape a blank or a byte that a host can hold plainly: "%41" passes, while
        // "%2F" decodes to "/" and is refused.
        if (s.substr(i, 3) != "%25" && v != ' ' && shouldEscape(v, Mode::Host))
          return fail(format("invalid URL escape %q", s.substr(i, 3)));
      }
      i += 3;
    } else if (c == '+') {
      hasPlus = mode == Mode::QueryComponent;
      ++i;
    } else {
      // Raw non-ASCII bytes pass and are written back as escapes later; a raw blank is refused.
      if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && shouldEscape(c, mode))
        return fail(format("invalid character %q in host name", s.substr(i, 1)));
      ++i;
    }
  }
  if (n == 0 && !hasPlus) return std::string(s);
  std::string t;
  t.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == '%') {
      t.push_back(static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2])));
      i += 2;
    } else if (c == '+') {
      t.push_back(mode == Mode::QueryComponent ? ' ' : '+');
    } else {
      t.push_back(static_cast<char>(c));
    }
  }
  return t;
}

// Works on bytes, so a multi-byte character becomes several escapes. The digits are the high and
// low half of the byte: "/" is 0x2F and gives "%2F".
std::string escape(std::string_view s, Mode mode) {
  static const char hexDigits[] = "0123456789ABCDEF";
  std::string t;
  t.reserve(s.size());
  for (unsigned char c : s) {
    if (!shouldEscape(c, mode)) {
      t.push_back(static_cast<char>(c));
    } else if (c == ' ' && mode == Mode::QueryComponent) {
      t.push_back('+');
    } else {
      t.push_back('%');
      t.push_back(hexDigits[c >> 4]);
      t.push_back(hexDigits[c & 15]);
    }
  }
  return t;
}

// Decides whether a kept raw spelling may be written out again. The listed marks are accepted even
// where escape would encode them, so "/a[1]" keeps its brackets. "%" passes without a look at its
// digits, because the callers run unescape on the text next.
bool validEncoded(std::string_view s, Mode mode) {
  for (unsigned char c : s) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
      case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (shouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// Takes the port with its leading colon. Empty text and a lone ":" both pass, so "h:" has an empty
// port.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (unsigned char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

bool validUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (isAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'': case '(':
      case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        // Bytes of non-ASCII characters are accepted as they stand.
        if (c >= 0x80) continue;
        return false;
    }
  }
  return true;
}

bool containsCTL(std::string_view s) {
  for (unsigned char c : s)
    if (c < ' ' || c == 0x7f) return true;
  return false;
}

struct SchemeSplit {
  std::string scheme;
  std::string rest;
};

// Reads until one byte settles the question. "1a:b" starts with a digit and "a/b:c" meets "/"
// before the colon, so both come back whole with an empty scheme, while ":x" is an error.
// "localhost:80" gives the scheme "localhost" and the rest "80".
Result<SchemeSplit> getScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{"", std::string(raw)};
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      return SchemeSplit{std::string(raw.substr(0, i)), std::string(raw.substr(i + 1))};
    }
    return SchemeSplit{"", std::string(raw)};
  }
  return SchemeSplit{"", std::string(raw)};
}

Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return fail("missing ']' in host");
    std::string_view colonPort = host.substr(i + 1);
    if (!validOptionalPort(colonPort)) return fail(format("invalid port %q after host", colonPort));
    size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      // The zone has escape rules of its own, so the text is decoded in three pieces:
      // "[fe80::1%25en0]:80" splits into "[fe80::1", "%25en0" and "]:80" and becomes
      // "[fe80::1%en0]:80".
      auto h1 = unescape(host.substr(0, zone), Mode::Host);
      if (!h1) return fail(h1.error());
      auto h2 = unescape(host.substr(zone, i - zone), Mode::Zone);
      if (!h2) return fail(h2.error());
      auto h3 = unescape(host.substr(i), Mode::Host);
      if (!h3) return fail(h3.error());
      return *h1 + *h2 + *h3;
    }
  } else {
    size_t i = host.rfind(':');
    if (i != std::string_view::npos) {
      std::string_view colonPort = host.substr(i);
      if (!validOptionalPort(colonPort)) return fail(format("invalid port %q after host", colonPort));
    }
  }
  return unescape(host, Mode::Host);
}

Status parseAuthority(std::string_view authority, URL& u) {
  // The last "@" divides user information from host, and the first colon divides name from
  // password: "u:p@q@h" gives host "h", name "u" and password "p@q". The host is parsed first, so
  // its error is the one reported when both sides are bad.
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return fail(host.error());
  u.host = *host;
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return fail("net/url: invalid userinfo");
  Userinfo ui;
  size_t colon = userinfo.find(':');
  auto name = unescape(userinfo.substr(0, colon), Mode::UserPassword);
  if (!name) return fail(name.error());
  ui.username = *name;
  if (colon != std::string_view::npos) {
    auto pass = unescape(userinfo.substr(colon + 1), Mode::UserPassword);
    if (!pass) return fail(pass.error());
    ui.password = *pass;
    // Set for an empty password too, so "u:@h" keeps its colon when written back and differs from
    // "u@h".
    ui.passwordSet = true;
  }
  u.user = ui;
  return {};
}

// Keeps the written form only when escape would not reproduce it. "/a%2Fb" decodes to "/a/b",
// which encodes as "/a/b", so rawPath holds "/a%2Fb"; "/a%20b" encodes back to itself and leaves
// rawPath empty. A bad escape leaves u unchanged.
Status setPath(URL& u, std::string_view p) {
  auto path = unescape(p, Mode::Path);
  if (!path) return fail(path.error());
  u.path = *path;
  std::string esc = escape(u.path, Mode::Path);
  u.rawPath = esc == p ? "" : std::string(p);
  return {};
}

Status setFragment(URL& u, std::string_view f) {
  auto frag = unescape(f, Mode::Fragment);
  if (!frag) return fail(frag.error());
  u.fragment = *frag;
  u.rawFragment = escape(u.fragment, Mode::Fragment) == f ? "" : std::string(f);
  return {};
}

// With viaRequest set, empty input and a rootless path without a scheme are refused, and "//x"
// without a scheme is a path rather than an authority. Parse removes the fragment before calling,
// as "#" has no special meaning here.
Result<URL> parse(std::string_view raw, bool viaRequest) {
  if (containsCTL(raw)) return fail("net/url: invalid control character in URL");
  if (raw.empty() && viaRequest) return fail("empty url");
  URL u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  auto split = getScheme(raw);
  if (!split) return fail(split.error());
  u.scheme = split->scheme;
  for (char& c : u.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string rest = split->rest;
  size_t q = rest.find('?');
  if (!rest.empty() && rest.back() == '?' && q == rest.size() - 1) {
    u.forceQuery = true;
    rest.pop_back();
  } else if (q != std::string::npos) {
    u.rawQuery = rest.substr(q + 1);
    rest.resize(q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      // A rootless path after a scheme is opaque (mailto:x@y).
      u.opaque = rest;
      return u;
    }
    if (viaRequest) return fail("invalid URI for request");
    // A colon in the first segment would read as a malformed scheme.
    std::string_view segment = std::string_view(rest).substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) return fail("first path segment in URL cannot contain colon");
  }
  bool startsWithSlashes = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
  bool tripleSlash = rest.size() >= 3 && rest.compare(0, 3, "///") == 0;
  if ((!u.scheme.empty() || (!viaRequest && !tripleSlash)) && startsWithSlashes) {
    std::string authority = rest.substr(2);
    rest.clear();
    size_t slash = authority.find('/');
    if (slash != std::string::npos) {
      rest = authority.substr(slash);
      authority.resize(slash);
    }
    if (auto st = parseAuthority(authority, u); !st) return fail(st.error());
  } else if (!u.scheme.empty() && !rest.empty() && rest[0] == '/') {
    u.omitHost = true;
  }
  if (auto st = setPath(u, rest); !st) return fail(st.error());
  return u;
}

Error parseError(std::string_view raw, const Error& cause) {
  return Error::wrapping(format("parse %q: %s", RedactText(raw), cause.message()), {cause});
}

// Joins ref to base and removes dot segments. For an absolute path dst carries an extra leading
// slash during the loop: base "/a/b/c" with ref "../d" makes full "/a/b/../d"; dst grows to
// "//a/b", ".." cuts it to "//a", "d" makes it "//a/d", and the last step returns "/a/d".
std::string resolvePath(const std::string& base, const std::string& ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    size_t i = base.rfind('/');
    full = (i == std::string::npos ? std::string() : base.substr(0, i + 1)) + ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      std::string str = dst.substr(1);
      size_t index = str.rfind('/');
      dst = "/";
      // Nothing is left to remove at the top, so ".." stays at "/". Resetting first stops the next
      // segment from adding a second slash: "/../x" gives "/x".
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  // A final dot segment stands for a directory, so its slash is kept: "/a/b/.." gives "/a/".
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

}  // namespace

std::string Userinfo::String() const {
  std::string s = escape(username, Mode::UserPassword);
  if (passwordSet) s += ":" + escape(password, Mode::UserPassword);
  return s;
}

// rawPath is only a hint, used while it is validly encoded and still decodes to path. Code that
// changes path alone therefore gets a fresh encoding, not the stale spelling.
std::string URL::EscapedPath() const {
  if (!rawPath.empty() && validEncoded(rawPath, Mode::Path)) {
    auto p = unescape(rawPath, Mode::Path);
    if (p && *p == path) return rawPath;
  }
  // escape would turn this into "%2A".
  if (path == "*") return "*";
  return escape(path, Mode::Path);
}

std::string URL::EscapedFragment() const {
  if (!rawFragment.empty() && validEncoded(rawFragment, Mode::Fragment)) {
    auto f = unescape(rawFragment, Mode::Fragment);
    if (f && *f == fragment) return rawFragment;
  }
  return escape(fragment, Mode::Fragment);
}

std::string URL::String() const {
  std::string buf;
  if (!scheme.empty()) buf += scheme + ":";
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || user) {
      if (!(omitHost && host.empty() && !user)) {
        if (!host.empty() || !path.empty() || user) buf += "//";
        if (user) buf += user->String() + "@";
        if (!host.empty()) buf += escape(host, Mode::Host);
      }
    }
    std::string p = EscapedPath();
    // A path set by code may lack its slash; without this, host "h" and path "x" would run
    // together as "hx".
    if (!p.empty() && p[0] != '/' && !host.empty()) buf += '/';
    if (buf.empty()) {
      // RFC 3986 section 4.2: a colon in the first segment needs "./".
      std::string_view segment = std::string_view(p).substr(0, p.find('/'));
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += p;
  }
  if (forceQuery || !rawQuery.empty()) buf += "?" + rawQuery;
  if (!fragment.empty()) buf += "#" + EscapedFragment();
  return buf;
}

namespace {
// The port goes first, because the brackets enclose the whole text only once it is gone: "[::1]:9"
// becomes "[::1]", then "::1". In a bare "[::1]" the last colon starts ":1]", which is no port, so
// nothing is cut there.
std::pair<std::string, std::string> splitHostPort(const std::string& hostPort) {
  std::string host = hostPort, port;
  size_t colon = host.rfind(':');
  if (colon != std::string::npos && validOptionalPort(std::string_view(host).substr(colon))) {
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}
}  // namespace

std::string URL::Hostname() const { return splitHostPort(host).first; }
std::string URL::Port() const { return splitHostPort(host).second; }

std::string URL::RequestURI() const {
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.rfind("//", 0) == 0) {
    result = scheme + ":" + result;
  }
  if (forceQuery || !rawQuery.empty()) result += "?" + rawQuery;
  return result;
}

URL URL::ResolveReference(const URL& ref) const {
  URL u = ref;
  if (ref.scheme.empty()) u.scheme = scheme;
  // A reference with a scheme, host or user of its own takes no path from the base; only its own
  // dot segments are resolved.
  if (!ref.scheme.empty() || !ref.host.empty() || ref.user) {
    (void)setPath(u, resolvePath(ref.EscapedPath(), ""));
    return u;
  }
  if (!ref.opaque.empty()) {
    u.user.reset();
    u.host.clear();
    u.path.clear();
    return u;
  }
  // "#x" keeps the query of the base, and an empty reference keeps its fragment as well. A
  // reference of "?" has forceQuery set and so drops the old query.
  if (ref.path.empty() && !ref.forceQuery && ref.rawQuery.empty()) {
    u.rawQuery = rawQuery;
    if (ref.fragment.empty()) {
      u.fragment = fragment;
      u.rawFragment = rawFragment;
    }
  }
  if (ref.path.empty() && !opaque.empty()) {
    u.opaque = opaque;
    u.user.reset();
    u.host.clear();
    u.path.clear();
    return u;
  }
  // Paths are joined in escaped form, so "%2F" does not count as a separator: base "/a%2Fb/c" with
  // "d" gives "/a%2Fb/d". The join cuts only at slashes and splits no escape, which is why the
  // status of setPath can be dropped.
  u.host = host;
  u.user = user;
  (void)setPath(u, resolvePath(EscapedPath(), ref.EscapedPath()));
  return u;
}

Result<URL> URL::Parse(const std::string& ref) const {
  // The qualifier is needed: inside URL, a plain Parse names this member.
  auto r = url::Parse(ref);
  if (!r) return r;
  return ResolveReference(*r);
}

Result<URL> Parse(const std::string& rawURL) {
  std::string_view raw = rawURL;
  size_t hash = raw.find('#');
  std::string_view u = raw.substr(0, hash);
  auto parsed = parse(u, false);
  if (!parsed) return fail(parseError(u, parsed.error()));
  // A bare final "#" leaves no trace, so "a#" gives the same URL as "a".
  if (hash == std::string_view::npos || hash + 1 == raw.size()) return parsed;
  if (auto st = setFragment(*parsed, raw.substr(hash + 1)); !st) return fail(parseError(raw, st.error()));
  return parsed;
}

// Does not split at "#": in "/a#b" it stays in the path and is written back as "%23".
Result<URL> ParseRequestURI(const std::string& rawURL) {
  auto parsed = parse(rawURL, true);
  if (!parsed) return fail(parseError(rawURL, parsed.error()));
  return parsed;
}

std::string QueryEscape(std::string_view s) { return escape(s, Mode::QueryComponent); }
std::string PathEscape(std::string_view s) { return escape(s, Mode::PathSegment); }
Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, Mode::QueryComponent); }
// Unlike QueryUnescape, this leaves "+" as it is.
Result<std::string> PathUnescape(std::string_view s) { return unescape(s, Mode::PathSegment); }

// A missing key and an empty first value both give ""; Has tells them apart.
std::string Values::Get(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() || it->second.empty() ? "" : it->second.front();
}
void Values::Set(const std::string& key, std::string value) { values_[key] = {std::move(value)}; }
void Values::Add(const std::string& key, std::string value) { values_[key].push_back(std::move(value)); }
void Values::Del(const std::string& key) { values_.erase(key); }

std::string Values::Encode() const {
  std::string out;
  for (const auto& [key, vals] : values_) {
    std::string k = QueryEscape(key);
    for (const auto& v : vals) {
      // A written pair holds at least "=", so out is empty only before the first pair, even when
      // key and value are empty.
      if (!out.empty()) out += '&';
      out += k + "=" + QueryEscape(v);
    }
  }
  return out;
}

Result<Values> ParseQuery(std::string_view query) {
  Values v;
  Error first;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      if (first.empty()) first = Error("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    // Only the first "=" splits: "a=b=c" gives "a" the value "b=c", and "a" alone gets "".
    // Decoding comes after splitting, so "%26" and "%3D" stay inside their key or value.
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) {
      if (first.empty()) first = !key ? key.error() : value.error();
      continue;
    }
    v.Add(*key, *value);
  }
  if (!first.empty()) return fail(first);
  return v;
}

namespace {

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the user information of an address starts: just after the first
// "scheme://" at or after `from` (any scheme, any case); npos when none.
size_t nextAuthority(std::string_view text, size_t from) {
  for (size_t p = text.find("://", from); p != std::string_view::npos; p = text.find("://", p + 1)) {
    size_t s = p;
    while (s > 0 && isSchemeChar(text[s - 1])) --s;
    while (s < p && !isLetter(text[s])) ++s;
    if (s < p) return p + 3;
  }
  return std::string_view::npos;
}

// Bytes that end the authority of an address written in free text.
bool endsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that close a quoted address.
bool closesQuote(char c) { return c == '"' || c == '\'' || c == '`' || c == '<' || c == '>'; }

// "user:secret" rather than "host:port": a raw "/", "?", "#" or blank after it
// is part of a password, not the end of the authority. A quote closes the
// address (`"http://h:80": ...`).
bool holdsPassword(std::string_view authority) {
  authority = authority.substr(0, std::find_if(authority.begin(), authority.end(), closesQuote) - authority.begin());
  // An IPv6 host has colons of its own, so a leading "[" rules out the name and password reading.
  if (authority.empty() || authority.front() == '[') return false;
  size_t colon = authority.find(':');
  if (colon == std::string_view::npos) return false;
  // "h:80" leaves "80", all digits, and reads as a port; "u:pa" leaves "pa" and reads as a
  // password.
  std::string_view rest = authority.substr(colon + 1);
  return std::any_of(rest.begin(), rest.end(), [](char c) { return c < '0' || c > '9'; });
}

}  // namespace

std::string Redact(std::string_view address) {
  auto u = Parse(std::string(address));
  if (!u) {
    // Mask up to the last "@": a password that broke the parse must not show.
    size_t start = nextAuthority(address, 0);
    size_t at = address.rfind('@');
    if (start == std::string_view::npos || at == std::string_view::npos || at < start) return std::string(address);
    return std::string(address.substr(0, start)) + std::string(kMaskedUserinfo) + std::string(address.substr(at + 1));
  }
  if (u->user) return u->scheme + "://" + std::string(kMaskedUserinfo) + u->host + u->path;
  return u->String();
}

std::string RedactText(std::string_view text) {
  // Bytes, not characters: user information that is not UTF-8 is masked too.
  // The last "@" from `from` to the end of the authority, or npos.
  auto lastAt = [&](size_t from, size_t& end) {
    size_t at = std::string_view::npos;
    for (end = from; end < text.size() && !endsAuthority(text[end]); ++end)
      if (text[end] == '@') at = end;
    return at;
  };
  std::string out;
  // Text before this offset is already in out or replaced by the mask. A match appends the gap up
  // to start, then the mask, and moves past the "@"; the final append adds the remainder, which is
  // the whole text when nothing matched.
  size_t copied = 0;
  for (size_t start = nextAuthority(text, 0); start != std::string_view::npos; start = nextAuthority(text, start)) {
    size_t end = start;
    size_t at = lastAt(start, end);
    if (at == std::string_view::npos && end < text.size() && text[end] != '\n' && text[end] != '\r' &&
        holdsPassword(text.substr(start, end - start))) {
      // A raw "/", "?", "#" or blank in a password: its "@" follows on the line.
      size_t next = text.find_first_of("@\n\r", end);
      if (next != std::string_view::npos && text[next] == '@') {
        size_t beyond = lastAt(next + 1, end);
        at = beyond == std::string_view::npos ? next : beyond;
      }
    }
    // start already lies past this "://", so the next search moves forward.
    if (at == std::string_view::npos) continue;
    out.append(text.substr(copied, start - copied));
    out += kMaskedUserinfo;
    copied = at + 1;
    start = at + 1;
  }
  out.append(text.substr(copied));
  return out;
}

namespace {

bool namesSecret(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A match anywhere in the name counts, so "sshkey" is a secret. An excluded match does not end
  // the search: in "keyword_key" the "key" at 0 is skipped and the one at 8 still counts.
  for (std::string_view word : {"key", "token", "secret", "passw", "auth", "session", "credential"})
    for (size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
      std::string_view rest = std::string_view(lower).substr(at);
      // "author" and "keyword" hold such a word but name no secret.
      if ((rest.starts_with("author") && !rest.starts_with("authoriz")) || rest.starts_with("keyword")) continue;
      return true;
    }
  return false;
}

}  // namespace

std::string RedactQuerySecrets(std::string_view text) {
  auto endsValue = [](char c) {
    return c == '&' || c == '#' || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
  };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i++];
    out += c;
    if (c != '?' && c != '&') continue;
    size_t eq = i;
    while (eq < text.size() && text[eq] != '=' && text[eq] != '?' && !endsValue(text[eq])) ++eq;
    // Without "=" or a telling name nothing is skipped: i still points at the start of the name,
    // so the main loop copies it and can meet a further "?" or "&".
    if (eq >= text.size() || text[eq] != '=' || !namesSecret(text.substr(i, eq - i))) continue;
    size_t end = eq + 1;
    while (end < text.size() && !endsValue(text[end])) ++end;
    out.append(text.substr(i, eq + 1 - i));
    // An empty value gets no mask, so "?token=&x=1" comes back unchanged.
    if (end > eq + 1) out += "****";
    // The byte that ended the value is left for the main loop, so an "&" there starts the next
    // parameter.
    i = end;
  }
  return out;
}

}  // namespace korvatine::url
