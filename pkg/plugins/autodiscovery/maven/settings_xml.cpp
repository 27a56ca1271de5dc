// Maven settings files: their mirrors, active-profile repositories and server
// credentials, and the repository addresses of one POM with them applied.

#include <cstdlib>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/redact/redact.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "lib/xml/decode.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/plugins/autodiscovery/maven/maven.hpp"

namespace korvatine::plugins::autodiscovery::maven {

namespace log = ::korvatine::core::log;
using redact::URL;

namespace {

const xml::Element* child(const xml::Element& e, std::string_view name) {
  for (const auto& c : e.children)
    if (c.name == name) return &c;
  return nullptr;
}

// Document order is kept, which matters later because the mirror and server lookups take the first
// match.
std::vector<const xml::Element*> children(const xml::Element& e, std::string_view name) {
  std::vector<const xml::Element*> out;
  for (const auto& c : e.children)
    if (c.name == name) out.push_back(&c);
  return out;
}

std::string text(const xml::Element& e, std::string_view name) {
  const xml::Element* c = child(e, name);
  return c ? strings::TrimSpace(c->text) : "";
}

// Every `inner` element of every `outer` child of `e`.
std::vector<const xml::Element*> listed(const xml::Element& e, std::string_view outer, std::string_view inner) {
  std::vector<const xml::Element*> out;
  for (const auto* o : children(e, outer))
    for (const auto* i : children(*o, inner)) out.push_back(i);
  return out;
}

bool isLoopbackHost(const std::string& address) {
  auto u = url::Parse(address);
  // An address that doesn't parse counts as not loopback, so addServerCredentials won't add
  // credentials to it over plain http.
  if (!u) return false;
  std::string host = u->Hostname();
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// An unset variable becomes an empty string, since building a std::string from a null pointer is
// undefined; callers can't tell unset from empty.
std::string getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// `path` lies at or below `root`.
bool inside(const std::string& root, const std::string& path) {
  if (root.empty()) return false;
  std::string r = fs::Clean(root), p = fs::Clean(path);
  // The added slash keeps siblings out: with root /repo, /repo/a is inside but /repo-old is not.
  // The root / already ends in a slash, and doubling it would match no ordinary path.
  return p == r || p.starts_with(r == "/" ? r : r + "/");
}

}  // namespace

// The variable is read once, on the first call, and later changes to the environment go unseen.
// Assigning through the returned reference changes what later calls see.
std::string& mavenMirrorURLFromEnv() {
  static std::string value = getenv("MAVEN_MIRROR_URL");
  return value;
}

// Only malformed XML or a wrong root element is an error; absent elements leave empty strings or
// empty lists.
Result<Settings> parseSettingsXML(std::string_view content) {
  auto root = xml::ParseDocument(content);
  if (!root) return fail(root.error());
  if (root->name != "settings") return fail(format("expected element type <settings> but have <%s>", root->name));
  Settings s;
  for (const auto* m : listed(*root, "mirrors", "mirror"))
    s.Mirrors.push_back({text(*m, "id"), text(*m, "name"), text(*m, "url"), text(*m, "mirrorOf")});
  for (const auto* p : listed(*root, "profiles", "profile")) {
    Profile profile{text(*p, "id"), {}};
    for (const auto* r : listed(*p, "repositories", "repository"))
      profile.Repositories.push_back({text(*r, "url"), text(*r, "id")});
    s.Profiles.push_back(std::move(profile));
  }
  // Credentials are stored as written; `${env.NAME}` references are resolved only when
  // getMatchingServerCredentials looks them up.
  for (const auto* v : listed(*root, "servers", "server"))
    s.Servers.push_back({text(*v, "id"), text(*v, "username"), text(*v, "password")});
  for (const auto* a : listed(*root, "activeProfiles", "activeProfile"))
    s.ActiveProfiles.push_back(strings::TrimSpace(a->text));
  return s;
}

// Absent, unreadable and malformed files all give nullopt, so one bad file doesn't stop the
// others. An absent file is silent here, while the other two cases are logged as errors.
std::optional<Settings> readSettingsXML(const std::string& path) {
  if (!fs::Exists(path)) return std::nullopt;
  auto content = core::pipeline::autodiscovery::fswalk::ReadFile(path);
  if (!content) {
    log::Errorf("Reading file %q failed: %s", path, content.error().message());
    return std::nullopt;
  }
  auto s = parseSettingsXML(*content);
  if (!s) {
    log::Errorf("Failed to unmarshal %q: %s", path, s.error().message());
    return std::nullopt;
  }
  return std::move(*s);
}

// The candidates' order, HOME first, carries into the result. With HOME set to /home/u the first
// candidate is /home/u/.m2/settings.xml. Two variables holding the same directory can yield the
// same path twice.
std::vector<std::string> getSettingsXMLPath(const std::string& crawlRoot) {
  std::vector<std::string> out;
  const std::vector<std::pair<const char*, std::vector<std::string>>> candidates{
      {"HOME", {".m2", "settings.xml"}}, {"MAVEN_HOME", {"conf", "settings.xml"}}, {"M2_HOME", {"conf", "settings.xml"}}};
  for (const auto& [variable, rest] : candidates) {
    std::string base = getenv(variable);
    // Without the variable there is no user settings file to look for.
    if (base.empty()) continue;
    std::string path = fs::Join({base, rest[0], rest[1]});
    if (!fs::Exists(path)) continue;
    // The crawled tree is the repository's content, not the user's configuration.
    if (inside(crawlRoot, path)) {
      log::Debugf("Not reading %q: a settings file inside the crawled directory is not trusted", path);
      continue;
    }
    out.push_back(path);
  }
  return out;
}

// The order follows the active profile list, not the order in which profiles are defined. An
// active name without a profile adds nothing, and profiles sharing an id all contribute.
std::vector<repository> Settings::getRepositoriesFromSettingsXML() const {
  std::vector<repository> out;
  for (const auto& name : ActiveProfiles)
    for (const auto& p : Profiles)
      if (p.ID == name) out.insert(out.end(), p.Repositories.begin(), p.Repositories.end());
  return out;
}

// Mirrors are tried in file order and the first match wins. The flag is separate from the two
// strings because a matching mirror may have an empty URL or id, which the caller reports.
std::tuple<std::string, std::string, bool> Settings::getMatchingMirrorOf(const std::string& id,
                                                                         const std::string& address) const {
  for (const auto& m : Mirrors) {
    bool included = false, excluded = false, matched = false;
    for (const auto& entry : strings::Split(m.MirrorOf, ",")) {
      if (entry == "*") {
        matched = true;
      } else if (entry == "external:*") {
        matched = !(address.find("localhost") != std::string::npos || address.starts_with("file:"));
      } else if (entry == "external:http:*") {
        matched = address.starts_with("http://") && !address.starts_with("http://localhost");
      } else if (entry.starts_with("!")) {
        if (entry.substr(1) == id) excluded = true;
      } else if (entry == id) {
        included = true;
      }
      if (matched) break;
    }
    // Named entries are judged after the list is read, so their order doesn't matter: for id a,
    // both `a,!a` and `!a,a` give no match. A list of exclusions alone includes nothing and so
    // matches nothing.
    if (matched || (included && !excluded)) return {m.URL, m.ID, true};
  }
  return {"", "", false};
}

std::pair<std::string, std::string> Settings::getCentralMatchingMirrorOf() const {
  for (const auto& m : Mirrors)
    if (m.MirrorOf == kCentralID) return {m.URL, m.ID};
  return {"", ""};
}

std::string interpolateMavenEnvVariable(const std::string& value) {
  static const auto mavenEnvVariableRegex = regexp::Regexp::MustCompile(R"(\$\{env\.([A-Za-z0-9_]+)\})");
  return mavenEnvVariableRegex.ReplaceAllStringFunc(value, [](std::string_view ref) {
    // Six characters precede the name and one brace follows it: `${env.USER1}` has 12, so the name
    // is the 5 characters from position 6. A variable that isn't set is replaced by nothing.
    std::string name(ref.substr(6, ref.size() - 7));
    return getenv(name.c_str());
  });
}

std::pair<std::string, std::string> Settings::getMatchingServerCredentials(const std::string& id) const {
  for (const auto& s : Servers)
    if (s.ID == id) return {interpolateMavenEnvVariable(s.Username), interpolateMavenEnvVariable(s.Password)};
  return {"", ""};
}

// The flag tells whether a server entry with a user name exists for `id`, not whether credentials
// were put in: a file address comes back unchanged with true. In getMavenRepositoriesURL, true
// prevents the fallback to the environment's mirror.
std::pair<std::string, bool> addServerCredentials(const Settings& settings, const std::string& address,
                                                  const std::string& id) {
  auto [user, password] = settings.getMatchingServerCredentials(id);
  if (user.empty()) return {address, false};
  if (address.starts_with("file:/")) {
    log::Debugf("Skipping credentials for file based repository %q", URL(address));
    return {address, true};
  }
  const bool https = address.starts_with("https://");
  const bool loopbackHTTP = address.starts_with("http://") && isLoopbackHost(address);
  if (!https && !loopbackHTTP) {
    log::Warningf("Skipping credentials for %q: they are only sent over https", URL(address));
    return {address, true};
  }
  // Reserved characters of a user name or password would change the address.
  std::string credentials = url::Userinfo{user, password, true}.String();
  // One of the two scheme checks has passed, so `://` is present. In an https address it starts at
  // 5, the split falls at 8, and the credentials land directly before the host.
  size_t scheme = address.find("://") + 3;
  return {address.substr(0, scheme) + credentials + "@" + address.substr(scheme), true};
}

std::vector<repository> getRepositoriesFromPom(const xml::Document& doc) {
  std::vector<repository> out;
  static const auto path = xml::ElementPath::Compile("//project/repositories/*").value();
  for (const auto* r : path.FindAll(doc)) {
    repository repo;
    for (const auto& n : r->children) {
      if (n.kind != xml::Node::Kind::Element) continue;
      if (n.element->name == "url" && repo.URL.empty()) repo.URL = xml::elemText(*n.element);
      if (n.element->name == "id" && repo.ID.empty()) repo.ID = xml::elemText(*n.element);
    }
    out.push_back(std::move(repo));
  }
  return out;
}

// Each repository is resolved against each settings file: two repositories and two files make four
// addresses, and duplicates aren't removed. The POM's own repositories come first, then those of
// active profiles.
std::vector<std::string> getMavenRepositoriesURL(const std::string& pomPath, const xml::Document& doc,
                                                 const std::string& crawlRoot) {
  std::vector<repository> repositories = getRepositoriesFromPom(doc);
  std::vector<std::pair<std::string, Settings>> remembered;
  for (const auto& path : getSettingsXMLPath(crawlRoot)) {
    auto settings = readSettingsXML(path);
    if (!settings) {
      log::Debugf("No settings.xml content found in %q", path);
      continue;
    }
    auto found = settings->getRepositoriesFromSettingsXML();
    if (!found.empty()) {
      log::Debugf("Found %d repositories in %q", found.size(), path);
      for (const auto& r : found) log::Debugf("\t* repository %q %q", r.ID, URL(r.URL));
      repositories.insert(repositories.end(), found.begin(), found.end());
    }
    // A path that arrives twice is remembered once; otherwise each repository would be resolved
    // against the same settings twice. Files without repositories are kept too, for their mirrors
    // and servers.
    bool known = false;
    for (const auto& [p, _] : remembered) known = known || p == path;
    if (!known) remembered.emplace_back(path, std::move(*settings));
  }

  std::vector<std::string> urls;
  for (const auto& repo : repositories) {
    if (remembered.empty()) {
      urls.push_back(repo.URL);
      continue;
    }
    for (const auto& [path, settings] : remembered) {
      auto [mirrorURL, mirrorID, matched] = settings.getMatchingMirrorOf(repo.ID, repo.URL);
      if (!mirrorURL.empty() && mirrorID.empty())
        log::Warningf("Found proxy URL %q for repository %q in config file %q but no mirror ID", URL(mirrorURL),
                      repo.ID, path);
      if (mirrorURL.empty() && !mirrorID.empty())
        log::Warningf("Found mirror ID %q for repository %q in config file %q but no proxy URL", mirrorID, repo.ID,
                      path);
      if (matched) {
        log::Debugf("Found proxy URL %q for repository %q in config file %q", URL(mirrorURL), repo.ID, path);
        // The mirror replaces the repository's address, so credentials are looked up under the
        // mirror's id rather than the repository's.
        urls.push_back(addServerCredentials(settings, mirrorURL, mirrorID).first);
        continue;
      }
      auto [withCredentials, found] = addServerCredentials(settings, repo.URL, repo.ID);
      // Without a matching mirror, the repository's own server entry comes first, then
      // MAVEN_MIRROR_URL, then the declared address.
      if (found) urls.push_back(withCredentials);
      else if (!mavenMirrorURLFromEnv().empty()) urls.push_back(mavenMirrorURLFromEnv());
      else urls.push_back(repo.URL);
    }
  }
  // Central is considered only when neither the POM nor an active profile lists a repository; each
  // settings file then adds at most one address.
  if (repositories.empty()) {
    for (const auto& [path, settings] : remembered) {
      auto [mirrorURL, mirrorID] = settings.getCentralMatchingMirrorOf();
      if (!mirrorURL.empty()) {
        auto [withCredentials, found] = addServerCredentials(settings, mirrorURL, mirrorID);
        if (found) {
          urls.push_back(withCredentials);
          continue;
        }
      }
      auto [central, found] = addServerCredentials(settings, kCentralURL, kCentralID);
      if (found) urls.push_back(central);
    }
  }

  std::vector<std::string> out;
  // The check runs on the finished addresses, so it also covers mirrors and the environment's
  // value. An address may hold credentials by now, and the warning names the POM instead.
  for (const auto& u : urls) {
    if (hasTemplateSyntax({u})) {
      log::Warningf("Ignoring a Maven repository of %q as its URL contains template syntax", pomPath);
      continue;
    }
    out.push_back(u);
  }
  return out;
}

}  // namespace korvatine::plugins::autodiscovery::maven
