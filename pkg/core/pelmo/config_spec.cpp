// The credentials file: where it lives, how it reads and writes, and the
// lookups of the endpoint and token.

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/json/json.hpp"
#include "lib/unicode/unicode.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pelmo/pelmo.hpp"

namespace korvatine::core::pelmo {

// When set, wins over the selector that a caller hands to getConfigFromFile.
std::string APIURLSelector;

namespace {

// An unset variable and an empty one look the same to callers.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string lower(std::string_view s) { return unicode::toLower(s); }

// A relative XDG_CONFIG_HOME is an error and does not fall back to HOME, which is used only when
// the first variable is empty.
Result<std::string> userConfigDir() {
  std::string dir = env("XDG_CONFIG_HOME");
  if (!dir.empty()) {
    if (dir.front() != '/') return fail("path in $XDG_CONFIG_HOME is relative");
    return dir;
  }
  std::string home = env("HOME");
  if (home.empty()) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return home + "/.config";
}

}  // namespace

// Builds the key of an entry in Auths: the scheme and one trailing slash go, and the rest, path
// included, is lowercased, so Host/API/ becomes host/api. Storing, lookup and logout must all use
// it, or an entry written by one is not found by another.
std::string sanitizeTokenID(const std::string& apiURL) {
  std::string s = apiURL;
  if (s.starts_with("https://")) s = s.substr(8);
  if (s.starts_with("http://")) s = s.substr(7);
  if (s.ends_with("/")) s.pop_back();
  return lower(s);
}

// Returns where the file belongs without checking that it exists. Creating concerns the folder
// only; the file itself appears with writeConfigFile.
Result<std::string> initConfigFile(bool create) {
  auto dir = userConfigDir();
  if (!dir) {
    // Lookups run on every diff and apply: a missing home is no news there.
    if (create)
      log::Errorf("%s", dir.error().message());
    else
      log::Debugf("%s", dir.error().message());
    return fail(dir.error());
  }
  std::string folder = *dir + "/korvatine";
  if (create) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0)
      if (auto made = fs::MkdirAll(folder, 0755); !made) return fail(made.error());
  }
  return folder + "/pelmo.json";
}

// Member names are matched without regard to case, so the capitalised names that encodeConfig
// writes are found. Unknown members are skipped and null counts as absent, but a value of the
// wrong type fails the whole decoding, without a partial result.
Result<spec> decodeConfig(const std::string& text) {
  auto parsed = json::Parse(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("json: cannot unmarshal " + std::string(parsed->type_name()) + " into a configuration");
  spec out;
  for (const auto& [key, value] : parsed->items()) {
    std::string k = lower(key);
    if (k == "default") {
      if (value.is_null()) continue;
      if (!value.is_string()) return fail("json: cannot unmarshal " + std::string(value.type_name()) + " into field Default of type string");
      out.Default = value.get<std::string>();
    } else if (k == "auths") {
      if (value.is_null()) continue;
      if (!value.is_object()) return fail("json: cannot unmarshal " + std::string(value.type_name()) + " into field Auths");
      for (const auto& [id, entry] : value.items()) {
        authData a;
        if (entry.is_null()) {
          // A null entry is kept with empty fields, so a lookup of its key still succeeds.
          out.Auths[id] = a;
          continue;
        }
        if (!entry.is_object()) return fail("json: cannot unmarshal " + std::string(entry.type_name()) + " into an entry of Auths");
        for (const auto& [field, v] : entry.items()) {
          std::string f = lower(field);
          // Picks the member of a to fill by field name; null marks a name that is not known.
          std::string* target = f == "token" ? &a.Token : f == "api" ? &a.API : f == "url" ? &a.URL : nullptr;
          if (!target || v.is_null()) continue;
          if (!v.is_string()) return fail("json: cannot unmarshal " + std::string(v.type_name()) + " into field " + f + " of type string");
          *target = v.get<std::string>();
        }
        out.Auths[id] = a;
      }
    }
  }
  return out;
}

// Empty fields are left out of an entry and read back as empty. Auths and Default are written even
// when they hold nothing.
Result<std::string> encodeConfig(const spec& content) {
  Value auths = Value::object();
  for (const auto& [key, a] : content.Auths) {
    Value entry = Value::object();
    if (!a.Token.empty()) entry["token"] = a.Token;
    if (!a.API.empty()) entry["api"] = a.API;
    if (!a.URL.empty()) entry["url"] = a.URL;
    auths[key] = entry;
  }
  Value top = Value::object();
  top["Auths"] = auths;
  top["Default"] = content.Default;
  return json::MarshalIndent(top, "", "  ", json::KeyOrder::Stored);
}

Result<spec> readConfigFile(bool create) {
  auto path = initConfigFile(create);
  if (!path) return fail(errorf("init Korvatine configuration file: %w", path.error()));
  struct stat st;
  // The cause is wrapped rather than only printed, because updateConfigFile tells a permission
  // error from other failures by it.
  if (::stat(path->c_str(), &st) != 0)
    return fail(errorf("config file %s does not exist: %w", *path, fs::PathError("stat", *path, errno)));
  auto text = fs::ReadFile(*path);
  if (!text) return fail(errorf("read Korvatine configuration file: %w", text.error()));
  auto decoded = decodeConfig(*text);
  if (!decoded) return fail(errorf("unmarshal Korvatine configuration file: %w", decoded.error()));
  return decoded;
}

Status writeConfigFile(const std::string& path, const spec& content) {
  auto bytes = encodeConfig(content);
  if (!bytes) return fail(errorf("marshal Korvatine configuration file: %w", bytes.error()));
  // A new file replaces whatever is at the path, a planted link included,
  // and is never readable by others, even for a moment.
  if (auto st = fs::WriteFileNoFollow(path, *bytes, 0600); !st)
    return fail(errorf("write Korvatine configuration file: %w", st.error()));
  return {};
}

Result<std::string> ConfigFilePath() {
  auto path = initConfigFile(false);
  if (!path) return fail(errorf("init Korvatine configuration file: %w", path.error()));
  // Opening the file shows that it can be read, which its mere existence would not.
  FILE* f = std::fopen(path->c_str(), "r");
  if (!f) return fail(errorf("config file %s does not exist: %w", *path, fs::PathError("open", *path, errno)));
  std::fclose(f);
  return path;
}

endpoint getConfigFromEnv() {
  // The order is dashboard URL, API URL, token, the same as in getConfigFromFile.
  return {env(DefaultEnvVariableURL), env(DefaultEnvVariableAPIURL), env(DefaultEnvVariableAccessToken)};
}

// Looks up one entry: by selector when there is one, otherwise by the stored default. A selector
// that matches nothing is an error and does not fall back to the default.
Result<endpoint> getConfigFromFile(const std::string& selector) {
  auto content = readConfigFile(false);
  if (!content) return fail(content.error());
  std::string sel = !APIURLSelector.empty() ? APIURLSelector : selector;
  const authData* a = nullptr;
  if (!sel.empty()) {
    auto it = content->Auths.find(sanitizeTokenID(sel));
    if (it == content->Auths.end()) return fail(format("token for domain %q not found", sel));
    a = &it->second;
  } else {
    // Default is used as it stands, without sanitizeTokenID, since updateConfigFile stores it in
    // that form already.
    auto it = content->Auths.find(content->Default);
    if (it == content->Auths.end()) return fail("no default token found");
    a = &it->second;
  }
  // The strings are copied out here because a points into content, which ends with this function.
  return endpoint{a->URL, a->API, a->Token};
}

// An API URL is enough; a token is not asked for, as an endpoint may be stored without one. A file
// that is absent or cannot be read counts as not configured.
bool IsConfigured() {
  if (!env(DefaultEnvVariableAPIURL).empty()) return true;
  auto e = getConfigFromFile("");
  return e && !e->api.empty();
}

}  // namespace korvatine::core::pelmo
