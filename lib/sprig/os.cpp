// Environment, paths, network and URL functions.

#include <optional>

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"
#include "lib/sprig/internal.hpp"
#include "lib/url/url.hpp"

namespace korvatine::sprig::detail {

namespace {

// ---------------------------------------------------------------- environment

bool isShellSpecialVar(char c) {
  switch (c) {
    // Each of these is a whole name by itself, so $12 is the variable 1 followed by a literal 2.
    case '*': case '#': case '$': case '@': case '!': case '?': case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': return true;
    default: return false;
  }
}

bool isAlphaNum(char c) { return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// os.getShellName: the name after a '$' and the bytes it takes.
std::pair<std::string, size_t> shellName(std::string_view s) {
  // The text must not be empty; expand calls this only when a character follows the dollar sign.
  if (s[0] == '{') {
    if (s.size() > 2 && isShellSpecialVar(s[1]) && s[2] == '}') return {std::string(s.substr(1, 1)), 3};
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        if (i == 1) return {"", 2};
        // The width counts both braces: {HOME}/x gives HOME and 6.
        return {std::string(s.substr(1, i - 1)), i + 1};
      }
    }
    // Without a closing brace just the opening one is consumed, and the text after it is kept as
    // literal.
    return {"", 1};
  }
  if (isShellSpecialVar(s[0])) return {std::string(s.substr(0, 1)), 1};
  size_t i = 0;
  while (i < s.size() && isAlphaNum(s[i])) ++i;
  // A character that can't start a name gives an empty name and width 0, which tells expand to
  // keep the dollar sign.
  return {std::string(s.substr(0, i)), i};
}

// os.Expand.
std::string expand(std::string_view s, const std::function<std::string(const std::string&)>& mapping) {
  std::string buf;
  bool any = false;
  size_t i = 0;
  for (size_t j = 0; j < s.size(); ++j) {
    // A dollar sign at the very end has nothing to name and stays literal.
    if (s[j] == '$' && j + 1 < s.size()) {
      any = true;
      // Here i marks the start of the literal text not yet copied. For a$X-b, "a" is copied at j =
      // 1, the name takes one byte, and i moves to 3, so "-b" is left for the final append.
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

// ---------------------------------------------------------------- paths (Go's path package; the rest is lib/fs)

std::string ext(std::string_view path) {
  // Searches backwards within the last path element: x.tar.gz gives .gz, while a.b/c gives an
  // empty text because the slash ends the search.
  for (size_t i = path.size(); i-- > 0 && path[i] != '/';) {
    if (path[i] == '.') return std::string(path.substr(i));
  }
  return "";
}

Result<std::string> metaOrEmpty(const Dict& d, const std::string& key) {
  if (!d.data()) return std::string();
  auto it = d.data()->entries.find(key);
  if (it == d.data()->entries.end()) return std::string();
  Val v = it->second.unboxed();
  // A missing key is fine, but a value present with another kind is an error, so urlJoin doesn't
  // drop it silently.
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

  // Registers each path function twice, as base and as osBase, with the same behaviour on both.
  for (const char* prefix : {"", "os"}) {
    std::string p = prefix;
    auto name = [&](const char* n) {
      std::string s = n;
      // The cast is needed because toupper is undefined for negative char values.
      if (!p.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
      return p + s;
    };
    m[name("base")] = fn([](std::string s) { return fs::Base(s); });
    m[name("dir")] = fn([](std::string s) { return fs::Dir(s); });
    m[name("clean")] = fn([](std::string s) { return fs::Clean(s); });
    m[name("ext")] = fn([](std::string s) { return ext(s); });
    m[name("isAbs")] = fn([](std::string s) { return fs::IsAbs(s); });
  }

  m["urlParse"] = fn([](std::string v) -> Result<Dict> {
    auto u = url::Parse(v);
    if (!u) return fail("unable to parse url: " + u.error().message());
    std::map<std::string, Val> d;
    d["scheme"] = Val(u->scheme);
    d["host"] = Val(u->host);
    d["hostname"] = Val(u->Hostname());
    d["path"] = Val(u->path);
    d["query"] = Val(u->rawQuery);
    d["opaque"] = Val(u->opaque);
    d["fragment"] = Val(u->fragment);
    // The key is set even without user information, so a template can read it without testing
    // first.
    d["userinfo"] = Val(u->user ? u->user->String() : std::string());
    return Dict(Val::map(std::move(d)));
  });
  m["urlJoin"] = fn([](Dict d) -> Result<std::string> {
    url::URL u;
    // Pairs each URL field with its dict key, and the first value of a wrong kind ends the call.
    // The hostname key that urlParse sets isn't read here, so changing it has no effect on the
    // result; host is the one that counts.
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
      // Parsing a throwaway URL lets the URL parser split and unescape the user information. If
      // the text is empty this is skipped and the URL has no user part.
      auto tmp = url::Parse("proto://" + *userinfo + "@host");
      if (!tmp) return fail("unable to parse userinfo in dict: " + tmp.error().message());
      u.user = tmp->user;
    }
    return u.String();
  });
}

}  // namespace korvatine::sprig::detail
