// Environment, paths, network and URL functions.

#include <optional>

#include "lib/format/format.hpp"
#include "lib/sprig/internal.hpp"

namespace korvatine::sprig::detail {

namespace {

// ---------------------------------------------------------------- environment

bool isShellSpecialVar(char c) {
  switch (c) {
    case '*': case '#': case '$': case '@': case '!': case '?': case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': return true;
    default: return false;
  }
}

bool isAlphaNum(char c) { return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// os.getShellName: the name after a '$' and the bytes it takes.
std::pair<std::string, size_t> shellName(std::string_view s) {
  if (s[0] == '{') {
    if (s.size() > 2 && isShellSpecialVar(s[1]) && s[2] == '}') return {std::string(s.substr(1, 1)), 3};
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        if (i == 1) return {"", 2};
        return {std::string(s.substr(1, i - 1)), i + 1};
      }
    }
    return {"", 1};
  }
  if (isShellSpecialVar(s[0])) return {std::string(s.substr(0, 1)), 1};
  size_t i = 0;
  while (i < s.size() && isAlphaNum(s[i])) ++i;
  return {std::string(s.substr(0, i)), i};
}

// os.Expand.
std::string expand(std::string_view s, const std::function<std::string(const std::string&)>& mapping) {
  std::string buf;
  bool any = false;
  size_t i = 0;
  for (size_t j = 0; j < s.size(); ++j) {
    if (s[j] == '$' && j + 1 < s.size()) {
      any = true;
      buf.append(s.substr(i, j - i));
      auto [name, w] = shellName(s.substr(j + 1));
      if (name.empty() && w > 0) {
        // Bad syntax: the characters are eaten.
      } else if (name.empty()) {
        buf += s[j];
      } else {
        buf += mapping(name);
      }
      j += w;
      i = j + 1;
    }
  }
  if (!any) return std::string(s);
  return buf + std::string(s.substr(std::min(i, s.size())));
}

// ---------------------------------------------------------------- paths (Go's path package)

std::string clean(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  size_t n = path.size();
  std::string out;
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '/') out.pop_back();
        if (out.size() > dotdot && out.back() == '/') out.pop_back();
        // The loop above stops at the separator before the removed element.
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 0 && path.back() == '/') path.remove_suffix(1);
  size_t i = path.rfind('/');
  if (i != std::string_view::npos) path = path.substr(i + 1);
  if (path.empty()) return "/";
  return std::string(path);
}

std::string dir(std::string_view path) {
  size_t i = path.rfind('/');
  std::string_view d = i == std::string_view::npos ? std::string_view() : path.substr(0, i + 1);
  return clean(d);
}

std::string ext(std::string_view path) {
  for (size_t i = path.size(); i-- > 0 && path[i] != '/';) {
    if (path[i] == '.') return std::string(path.substr(i));
  }
  return "";
}

// ---------------------------------------------------------------- URLs (Go's net/url)

enum class Enc { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool shouldEscape(unsigned char c, Enc mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  if (mode == Enc::Host || mode == Enc::Zone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      case ':': case '[': case ']': case '<': case '>': case '"': return false;
      default: break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~': return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Enc::Path: return c == '?';
        case Enc::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Enc::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Enc::QueryComponent: return true;
        case Enc::Fragment: return false;
        default: break;
      }
      break;
    default: break;
  }
  if (mode == Enc::Fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*': return false;
      default: break;
    }
  }
  return true;
}

bool ishex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

Result<std::string> unescape(std::string_view s, Enc mode) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !ishex(s[i + 1]) || !ishex(s[i + 2])) {
        std::string_view bad = s.substr(i, 3);
        return fail("invalid URL escape " + quote(bad));
      }
      if (mode == Enc::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return fail("invalid URL escape " + quote(s.substr(i, 3)));
      }
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 3;
      continue;
    }
    if ((mode == Enc::Host || mode == Enc::Zone) && static_cast<unsigned char>(c) < 0x80 &&
        shouldEscape(static_cast<unsigned char>(c), mode)) {
      return fail("invalid character " + quote(s.substr(i, 1)) + " in host name");
    }
    out += (c == '+' && mode == Enc::QueryComponent) ? ' ' : c;
    ++i;
  }
  return out;
}

std::string escape(std::string_view s, Enc mode) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (shouldEscape(c, mode)) {
      if (c == ' ' && mode == Enc::QueryComponent) {
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    } else {
      out += ch;
    }
  }
  return out;
}

struct Url {
  std::string scheme, opaque, host, path, rawPath, rawQuery, fragment, rawFragment;
  bool hasUser = false, passwordSet = false, omitHost = false, forceQuery = false;
  std::string username, password;

  std::string hostname() const {
    std::string_view h = host;
    if (!h.empty() && h[0] == '[') {
      size_t close = h.find(']');
      if (close != std::string_view::npos) return std::string(h.substr(1, close - 1));
    }
    size_t colon = h.rfind(':');
    if (colon != std::string_view::npos) {
      std::string_view port = h.substr(colon + 1);
      bool digits = true;
      for (char c : port) digits = digits && c >= '0' && c <= '9';
      if (digits) h = h.substr(0, colon);
    }
    return std::string(h);
  }
  std::string userString() const {
    std::string s = escape(username, Enc::UserPassword);
    if (passwordSet) s += ":" + escape(password, Enc::UserPassword);
    return s;
  }
  std::string escapedPath() const {
    if (!rawPath.empty()) {
      auto p = unescape(rawPath, Enc::Path);
      if (p && *p == path) return rawPath;
    }
    if (path == "*") return "*";
    return escape(path, Enc::Path);
  }
  std::string escapedFragment() const {
    if (!rawFragment.empty()) {
      auto f = unescape(rawFragment, Enc::Fragment);
      if (f && *f == fragment) return rawFragment;
    }
    return escape(fragment, Enc::Fragment);
  }
  std::string string() const {
    std::string buf;
    if (!scheme.empty()) buf += scheme + ":";
    if (!opaque.empty()) {
      buf += opaque;
    } else {
      if (!scheme.empty() || !host.empty() || hasUser) {
        if (!(omitHost && host.empty() && !hasUser)) {
          if (!host.empty() || !path.empty() || hasUser) buf += "//";
          if (hasUser) buf += userString() + "@";
          if (!host.empty()) buf += escape(host, Enc::Host);
        }
      }
      std::string p = escapedPath();
      if (!p.empty() && p[0] != '/' && !host.empty()) buf += '/';
      if (buf.empty()) {
        std::string_view seg = std::string_view(p).substr(0, p.find('/'));
        if (seg.find(':') != std::string_view::npos) buf += "./";
      }
      buf += p;
    }
    if (forceQuery || !rawQuery.empty()) buf += "?" + rawQuery;
    if (!fragment.empty()) buf += "#" + escapedFragment();
    return buf;
  }
};

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return fail("missing ']' in host");
    std::string_view colonPort = host.substr(i + 1);
    if (!validOptionalPort(colonPort)) return fail("invalid port " + quote(colonPort) + " after host");
    size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = unescape(host.substr(0, zone), Enc::Host);
      if (!h1) return h1;
      auto h2 = unescape(host.substr(zone, i - zone), Enc::Zone);
      if (!h2) return h2;
      auto h3 = unescape(host.substr(i), Enc::Host);
      if (!h3) return h3;
      return *h1 + *h2 + *h3;
    }
  } else {
    size_t i = host.rfind(':');
    if (i != std::string_view::npos) {
      std::string_view colonPort = host.substr(i);
      if (!validOptionalPort(colonPort)) return fail("invalid port " + quote(colonPort) + " after host");
    }
  }
  return unescape(host, Enc::Host);
}

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
      case '*': case '+': case ',': case ';': case '=': case '%': case '@': continue;
      default: return false;
    }
  }
  return true;
}

Status parseAuthority(std::string_view authority, Url& u) {
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return fail(host.error());
  u.host = *host;
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return fail("net/url: invalid userinfo");
  u.hasUser = true;
  size_t colon = userinfo.find(':');
  auto user = unescape(userinfo.substr(0, colon), Enc::UserPassword);
  if (!user) return fail(user.error());
  u.username = *user;
  if (colon != std::string_view::npos) {
    auto pass = unescape(userinfo.substr(colon + 1), Enc::UserPassword);
    if (!pass) return fail(pass.error());
    u.password = *pass;
    u.passwordSet = true;
  }
  return {};
}

Status setPath(Url& u, std::string_view p) {
  auto path = unescape(p, Enc::Path);
  if (!path) return fail(path.error());
  u.path = *path;
  std::string esc = escape(*path, Enc::Path);
  u.rawPath = p == esc ? "" : std::string(p);
  return {};
}

Result<Url> parseNoFrag(std::string_view raw) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
  }
  Url u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  std::string_view rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      u.scheme = std::string(raw.substr(0, i));
      for (auto& ch : u.scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      rest = raw.substr(i + 1);
    }
    break;
  }
  size_t q = rest.find('?');
  if (!rest.empty() && rest.back() == '?' && q == rest.size() - 1) {
    u.forceQuery = true;
    rest.remove_suffix(1);
  } else if (q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    std::string_view seg = rest.substr(0, rest.find('/'));
    if (seg.find(':') != std::string_view::npos) return fail("first path segment in URL cannot contain colon");
  }
  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    size_t slash = authority.find('/');
    if (slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto st = parseAuthority(authority, u); !st) return fail(st.error());
  } else if (!u.scheme.empty() && rest.starts_with("/")) {
    u.omitHost = true;
  }
  if (auto st = setPath(u, rest); !st) return fail(st.error());
  return u;
}

Result<Url> parseUrl(std::string_view raw) {
  size_t hash = raw.find('#');
  std::string_view main = raw.substr(0, hash);
  auto u = parseNoFrag(main);
  if (!u) return fail("parse " + quote(main) + ": " + u.error().message());
  if (hash == std::string_view::npos) return u;
  std::string_view frag = raw.substr(hash + 1);
  auto f = unescape(frag, Enc::Fragment);
  if (!f) return fail("parse " + quote(raw) + ": " + f.error().message());
  u->fragment = *f;
  u->rawFragment = escape(*f, Enc::Fragment) == frag ? "" : std::string(frag);
  return u;
}

Result<std::string> metaOrEmpty(const Dict& d, const std::string& key) {
  if (!d.data()) return std::string();
  auto it = d.data()->entries.find(key);
  if (it == d.data()->entries.end()) return std::string();
  Val v = it->second.unboxed();
  if (v.kind() != Val::Kind::String) return fail(interfaceConversion(v, "string"));
  return v.str();
}

}  // namespace

void addOS(FuncMap& m, const HostPtr& host) {
  m["env"] = fn([host](std::string name) { return host->getenv(name); });
  m["expandenv"] = fn([host](std::string s) {
    return expand(s, [&](const std::string& name) { return host->getenv(name); });
  });
  m["getHostByName"] = fn([host](std::string name) -> Result<std::string> {
    auto addrs = host->lookupHost(name);
    // Go's version indexes a random entry of an empty list and panics; a clear error is kinder.
    if (addrs.empty()) return fail("no address found for host " + quote(name));
    return addrs[randomBelow(*host, addrs.size())];
  });

  for (const char* prefix : {"", "os"}) {
    std::string p = prefix;
    auto name = [&](const char* n) {
      std::string s = n;
      if (!p.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
      return p + s;
    };
    m[name("base")] = fn([](std::string s) { return base(s); });
    m[name("dir")] = fn([](std::string s) { return dir(s); });
    m[name("clean")] = fn([](std::string s) { return clean(s); });
    m[name("ext")] = fn([](std::string s) { return ext(s); });
    m[name("isAbs")] = fn([](std::string s) { return !s.empty() && s[0] == '/'; });
  }

  m["urlParse"] = fn([](std::string v) -> Result<Dict> {
    auto u = parseUrl(v);
    if (!u) return fail("unable to parse url: " + u.error().message());
    std::map<std::string, Val> d;
    d["scheme"] = Val(u->scheme);
    d["host"] = Val(u->host);
    d["hostname"] = Val(u->hostname());
    d["path"] = Val(u->path);
    d["query"] = Val(u->rawQuery);
    d["opaque"] = Val(u->opaque);
    d["fragment"] = Val(u->fragment);
    d["userinfo"] = Val(u->hasUser ? u->userString() : std::string());
    return Dict(Val::map(std::move(d)));
  });
  m["urlJoin"] = fn([](Dict d) -> Result<std::string> {
    Url u;
    for (auto [field, key] : std::initializer_list<std::pair<std::string*, const char*>>{
             {&u.scheme, "scheme"}, {&u.host, "host"}, {&u.path, "path"}, {&u.rawQuery, "query"},
             {&u.opaque, "opaque"}, {&u.fragment, "fragment"}}) {
      auto v = metaOrEmpty(d, key);
      if (!v) return fail(v.error());
      *field = *v;
    }
    auto userinfo = metaOrEmpty(d, "userinfo");
    if (!userinfo) return fail(userinfo.error());
    if (!userinfo->empty()) {
      auto tmp = parseUrl("proto://" + *userinfo + "@host");
      if (!tmp) return fail("unable to parse userinfo in dict: " + tmp.error().message());
      u.hasUser = tmp->hasUser;
      u.username = tmp->username;
      u.password = tmp->password;
      u.passwordSet = tmp->passwordSet;
    }
    return u.string();
  });
}

}  // namespace korvatine::sprig::detail
