// The npm resource's registries: the .npmrc reader, scope registries and
// their tokens, and the package names that may be appended to them.

#include <sys/stat.h>

#include <cerrno>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/npm/npm.hpp"

namespace korvatine::plugins::resources::npm {

namespace {

// Present, or not readable for another reason than absence (the read then
// says why).
bool fileExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // ENOTDIR counts as absence too, since it means that a parent in the path is no directory.
  // EACCES, for example, gives true.
  return errno != ENOENT && errno != ENOTDIR;
}

std::string unquote(std::string v) {
  // The length check keeps a lone quote character from serving as both its opening and its closing
  // quote. Quotes that do not match stay in the value.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

// Checks one half of a name, the scope or the package. Barring a leading dot also rules out "."
// and "..", and a slash is refused anywhere.
bool validPart(std::string_view part) {
  if (part.empty() || part[0] == '.' || part[0] == '_') return false;
  for (unsigned char c : part)
    if (!std::isalnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  return true;
}

}  // namespace

// Returns the settings in file order with duplicates kept, so a caller that stores them in a map
// lets the later line win.
Result<std::vector<std::pair<std::string, std::string>>> parseNpmrc(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  int lineNo = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string line = strings::TrimSpace(text.substr(pos, nl - pos));
    pos = nl + 1;
    ++lineNo;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return fail(format("unclosed section header at line %d", lineNo));
      break;  // only the default section counts
    }
    // Splitting at the first "=" keeps later ones in the value: "k=abc==" gives "abc==".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;  // a bare flag sets nothing read here
    std::string key = strings::TrimSpace(std::string_view(line).substr(0, eq));
    std::string value = unquote(strings::TrimSpace(std::string_view(line).substr(eq + 1)));
    if (key.empty()) continue;
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

Result<RcConfig> getNpmrcConfig(const std::string& npmrcPath, const std::string& url, const std::string& token,
                                const std::string& home) {
  RcConfig cfg;
  cfg.Registries["default"] = Registry{token, url.empty() ? std::string(DefaultRegistryURL) : url};
  std::string path;
  // An explicit path that does not exist falls back to the home file instead of failing; with
  // neither file present, only the default registry is returned.
  if (!npmrcPath.empty() && fileExists(npmrcPath)) path = npmrcPath;
  else if (!home.empty()) path = home + "/.npmrc";
  if (path.empty() || !fileExists(path)) return cfg;
  auto text = fs::ReadFile(path);
  if (!text) return fail(text.error());
  auto lines = parseNpmrc(*text);
  if (!lines) return fail(errorf("reading %q: %w", path, lines.error()));
  for (const auto& [key, value] : *lines) {
    // A location may hold a port ("//localhost:4873/:_authToken"): the
    // setting's name is what follows the last ":".
    size_t colon = key.rfind(':');
    if (colon == std::string::npos) continue;
    const std::string setting = key.substr(colon + 1);
    if (key.starts_with("//")) {
      if (setting != "_authToken") continue;
      const std::string location = key.substr(2, colon - 2);
      if (location.empty()) continue;
      // The key keeps the location as written, so "//localhost:4873/:_authToken" is stored under
      // "localhost:4873/".
      cfg.Registries[location] = Registry{value, "https://" + location};
    } else if (key.starts_with("@")) {
      if (setting != "registry") continue;
      const std::string scope = key.substr(0, colon);
      if (!value.starts_with("https://")) {
        log::Debugf("ignoring the registry %q of the scope %q: only https registries are used",
                    redact::URL(value), scope);
        continue;
      }
      std::string location = value.substr(8);
      if (location.empty()) continue;
      if (location.back() != '/') location += '/';
      cfg.Scopes[scope] = location;
    }
  }
  return cfg;
}

// A scope that has its own registry never gets the default token: it uses the token stored for its
// location, or none. Unscoped names and scopes without a setting use the default.
Registry registryFor(const RcConfig& config, const std::string& name) {
  if (name.starts_with("@")) {
    size_t slash = name.find('/');
    if (slash != std::string::npos) {
      auto scope = config.Scopes.find(name.substr(0, slash));
      if (scope != config.Scopes.end()) {
        auto reg = config.Registries.find(scope->second);
        if (reg != config.Registries.end()) return reg->second;
        return Registry{"", "https://" + scope->second};
      }
    }
  }
  auto def = config.Registries.find("default");
  return def == config.Registries.end() ? Registry{} : def->second;
}

Status validateName(const std::string& name) {
  std::string_view rest = name;
  bool ok = true;
  if (rest.starts_with("@")) {
    size_t slash = rest.find('/');
    ok = slash != std::string_view::npos && validPart(rest.substr(1, slash - 1));
    // Only the first slash splits the name, so "@a/b/c" leaves "b/c", which validPart refuses.
    // "@a" without a slash has already cleared ok.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (!ok || !validPart(rest)) return fail(format("npm package name %q is not valid", name));
  return {};
}

}  // namespace korvatine::plugins::resources::npm
