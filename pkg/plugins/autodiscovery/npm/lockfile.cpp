/*
 * Finds the lock file that governs a package and reads the installed versions from it.
 * loadLockedVersions drives the work: searchLockFile climbs from the package's directory, and the
 * parser paired with the file name gets the content and the package's path relative to the lock
 * file. The package-lock and pnpm parsers fill byName, the yarn parser fills byDescriptor, and
 * lockedVersions::version consults both. A parser reports errUnknownImporter when the package is
 * not a project of the file, which the loader turns into an empty result; other errors reach the
 * caller.
 */
#include "pkg/plugins/autodiscovery/npm/lockfile.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/glob/glob.hpp"
#include "lib/json/json.hpp"
#include "lib/strings/strings.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"

namespace korvatine::plugins::autodiscovery::npm {

namespace log = ::korvatine::core::log;

namespace {

// The slash matters: a directory called "..a" lies inside the base, while ".." and "../a" do not.
bool outside(const std::string& rel) { return rel == ".." || rel.starts_with("../"); }

// Text made up wholly of `chars`, or empty text, gives "".
std::string trim(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(chars);
  return std::string(s.substr(b, e - b + 1));
}

// Blanks, then double quotes, removed at both ends.
std::string unquote(std::string_view s) { return trim(trim(s, " \t"), "\""); }

// An entry that is not an object gives "", which parsePackageLock treats as nothing to record.
std::string version(const Value& v) {
  if (!v.is_object()) return "";
  return json::StringMember(v, "version");
}

// The version text of one pnpm dependency: a scalar, or the "version" of a mapping.
Result<std::string> pnpmVersion(const yaml::Node& n) {
  if (n.isScalar()) return n.value;
  if (n.isMapping()) {
    const yaml::Node* v = n.find("version");
    // A mapping without a version is not an error: the empty text makes readPnpmProject leave the
    // package out.
    if (v == nullptr) return std::string();
    if (!v->isScalar()) return fail(format("yaml: line %d: cannot decode the version of a dependency", v->line + 1));
    return v->value;
  }
  return fail(format("yaml: line %d: cannot decode a dependency", n.line + 1));
}

// Adds to `byName` and overwrites what is there, so a later call wins over an earlier one, and
// devDependencies over dependencies for the same name. Absent or oddly shaped sections are
// skipped, but a version that cannot be decoded ends the read with an error.
Status readPnpmProject(const yaml::Node& project, std::map<std::string, std::string>& byName) {
  if (!project.isMapping()) return {};
  for (const char* section : {"dependencies", "devDependencies"}) {
    const yaml::Node* deps = project.find(section);
    if (deps == nullptr || !deps->isMapping()) continue;
    for (const auto& [key, value] : deps->pairs) {
      auto v = pnpmVersion(value);
      if (!v) return fail(v.error());
      // Peer-dependency suffixes: "1.2.3(react@18.0.0)" and "1.2.3_react@18.0.0".
      std::string text = v->substr(0, v->find('('));
      text = text.substr(0, text.find('_'));
      if (!text.empty()) byName[key.value] = text;
    }
  }
  return {};
}

// Removes "./", doubled "/" and a trailing "/".
std::string cleanSlashPath(const std::string& p) { return fs::Clean(p); }

}  // namespace

// An exact descriptor such as "lodash@^4.17.0" is more precise than the bare name, so it is tried
// first, and its text is returned even when empty. The name is the fallback for formats that
// record no ranges.
std::string lockedVersions::version(const std::string& name, const std::string& constraint) const {
  if (auto it = byDescriptor.find(name + "@" + constraint); it != byDescriptor.end()) return it->second;
  if (auto it = byName.find(name); it != byName.end()) return it->second;
  return "";
}

// The order is the precedence within one directory: package-lock.json beats yarn.lock when both
// exist. The table is built on first use and lives until the program ends, so the reference stays
// valid.
const std::vector<lockFileKind>& lockFiles() {
  static const std::vector<lockFileKind> kinds{
      {"package-lock.json", &parsePackageLock},
      {"pnpm-lock.yaml", &parsePnpmLock},
      {"yarn.lock", &parseYarnLock},
  };
  return kinds;
}

std::optional<std::pair<std::string, lockParser>> searchLockFile(const std::string& start, const std::string& stop) {
  // Both paths are cleaned because the climb ends on a plain text comparison of directories.
  const std::string s = fs::Clean(start), t = fs::Clean(stop);
  auto rel = fs::Rel(t, s);
  // A start outside `stop` would never meet it on the way up, so the start itself becomes the last
  // directory.
  const std::string last = rel && !outside(*rel) ? t : s;
  for (std::string dir = s;;) {
    for (const auto& kind : lockFiles()) {
      std::string candidate = fs::Join(dir, kind.name);
      if (fs::Exists(candidate)) return std::pair{candidate, kind.parse};
    }
    std::string parent = fs::Dir(dir);
    // Tested after the lookup, so the last directory is searched too: from /r/a/b with stop /r the
    // order is /r/a/b, /r/a, /r. The second condition ends the climb at the file system root,
    // whose parent is itself.
    if (dir == last || parent == dir) return std::nullopt;
    dir = parent;
  }
}

Result<lockedVersions> loadLockedVersions(const std::string& packageDir, const std::string& searchDir) {
  auto found = searchLockFile(packageDir, searchDir);
  if (!found) {
    log::Debugf("no lock file found for %q", packageDir);
    return lockedVersions{};
  }
  const auto& [lockFile, parse] = *found;
  // The path from the lock file down to the package, such as "packages/a", or "." when they share
  // a directory. The parsers use it as the project's key.
  auto project = fs::Rel(fs::Dir(lockFile), fs::Clean(packageDir));
  if (!project) return fail(errorf("locating %q from lock file %q: %w", packageDir, lockFile, project.error()));
  auto content = core::pipeline::autodiscovery::fswalk::ReadFile(lockFile);
  if (!content) return fail(errorf("reading lock file %q: %w", lockFile, content.error()));
  auto parsed = parse(lockFile, *content, *project);
  if (!parsed) {
    // The nearest lock file does not cover this package. That counts as having no versions, and
    // the search does not go on to higher directories.
    if (parsed.error().is(errUnknownImporter)) {
      log::Debugf("%q is not a project of lock file %q", packageDir, lockFile);
      return lockedVersions{};
    }
    return fail(errorf("parsing lock file %q: %w", lockFile, parsed.error()));
  }
  // The parsers leave this field empty; a set path therefore tells callers that the package
  // belongs to that lock file.
  parsed->lockFile = lockFile;
  return parsed;
}

Result<lockedVersions> parsePackageLock(const std::string& lockFile, const std::string& content,
                                        const std::string& project) {
  auto doc = json::Parse(content);
  if (!doc) return fail(doc.error());
  // Gives the reference below something lasting to bind to when "packages" is missing, so the
  // loops simply find no entries.
  static const Value none = Value::object();
  const Value& packages =
      doc->is_object() && doc->contains("packages") && (*doc)["packages"].is_object() ? (*doc)["packages"] : none;
  // A member must be both recorded in the lock file and declared as a workspace. The lookup comes
  // first and spares reading package.json when it already fails.
  if (project != "." && (!packages.contains(project) || !isWorkspace(fs::Dir(lockFile), project)))
    return fail(errUnknownImporter);
  lockedVersions out;
  // Read before "packages", whose entries then overwrite those of the same name.
  if (doc->is_object() && doc->contains("dependencies") && (*doc)["dependencies"].is_object())
    for (const auto& [name, entry] : (*doc)["dependencies"].items())
      if (auto v = version(entry); !v.empty()) out.byName[name] = v;
  // The order decides: for packages/a the hoisted node_modules/lodash is stored first and
  // packages/a/node_modules/lodash then replaces it, as that copy is the one the member resolves
  // to.
  std::vector<std::string> prefixes{"node_modules/"};
  if (project != ".") prefixes.push_back(project + "/node_modules/");
  for (const auto& prefix : prefixes)
    for (const auto& [key, entry] : packages.items()) {
      if (!key.starts_with(prefix)) continue;
      std::string rest = key.substr(prefix.size());
      // "node_modules/a/node_modules/lodash" leaves "a/node_modules/lodash", a copy private to
      // `a`. A scoped name such as "@babel/core" has a slash too but passes.
      if (rest.find("/node_modules/") != std::string::npos) continue;
      if (auto v = version(entry); !v.empty()) out.byName[rest] = v;
    }
  return out;
}

Result<lockedVersions> parsePnpmLock(const std::string&, const std::string& content, const std::string& project) {
  auto docs = yaml::Parse(content);
  if (!docs) return fail(docs.error());
  static const yaml::Node empty;
  // Just the first YAML document counts; a file without one is read as an empty node.
  const yaml::Node& root = docs->empty() ? empty : (*docs)[0].root;
  const yaml::Node* importers = root.isMapping() ? root.find("importers") : nullptr;
  if (importers != nullptr && !importers->isMapping()) importers = nullptr;
  const yaml::Node* own = importers ? importers->find(project) : nullptr;
  // The root project is accepted without an importer entry, since its dependencies may stand at
  // the top level of the file.
  if (project != "." && own == nullptr) return fail(errUnknownImporter);
  lockedVersions out;
  // Top-level sections go first so that the importer entry "." can overwrite them below.
  if (project == ".")
    if (auto st = readPnpmProject(root, out.byName); !st) return fail(st.error());
  if (own != nullptr)
    if (auto st = readPnpmProject(*own, out.byName); !st) return fail(st.error());
  return out;
}

std::string normalizeYarnDescriptor(const std::string& descriptor) {
  size_t at = descriptor.size() > 1 ? descriptor.find('@', 1) : std::string::npos;
  if (at == std::string::npos) return descriptor;
  std::string name = descriptor.substr(0, at), range = descriptor.substr(at + 1);
  if (range.size() >= 4 && range.starts_with("npm:")) range = range.substr(4);
  return name + "@" + range;
}

Result<lockedVersions> parseYarnLock(const std::string& lockFile, const std::string& content,
                                     const std::string& project) {
  // The workspace declaration in package.json decides membership here, because this parser looks
  // for no project list in the content.
  if (project != "." && !isWorkspace(fs::Dir(lockFile), project)) return fail(errUnknownImporter);
  lockedVersions out;
  // The descriptors of the entry being read; they stay in force until the next unindented line, so
  // its version goes to each of them.
  std::vector<std::string> current;
  for (const auto& raw : strings::Split(content, "\n")) {
    // Also drops the carriage return of files with Windows line ends, which would otherwise hide
    // the closing ":".
    size_t end = raw.find_last_not_of("\r\n ");
    std::string line = end == std::string::npos ? "" : raw.substr(0, end + 1);
    if (line.empty() || line.starts_with("#")) continue;
    if (line.starts_with(" ")) {
      if (line.starts_with("   ")) continue;  // an entry's own dependencies
      std::string member = trim(line, " ");
      size_t blank = member.find(' ');
      if (blank == std::string::npos) continue;
      std::string key = member.substr(0, blank);
      // Makes the newer `version: 4.17.21` and the classic `version "4.17.21"` yield the same key.
      if (key.ends_with(":")) key.pop_back();
      if (key != "version") continue;
      std::string v = unquote(member.substr(blank + 1));
      for (const auto& d : current) out.byDescriptor[normalizeYarnDescriptor(d)] = v;
      continue;
    }
    if (line.ends_with(":")) line.pop_back();
    current.clear();
    // A list may be quoted per descriptor or as a whole. Splitting `"a@npm:^1, a@npm:^2"` leaves
    // one quote on each piece, and unquote removes it from whichever end it is on.
    for (const auto& piece : strings::Split(line, ",")) current.push_back(unquote(piece));
  }
  return out;
}

bool matchWorkspacePattern(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
  if (pattern.empty()) return path.empty();
  const std::vector<std::string> restPattern(pattern.begin() + 1, pattern.end());
  if (pattern[0] == "**") {
    for (size_t i = 0; i <= path.size(); ++i)
      if (matchWorkspacePattern(restPattern, std::vector<std::string>(path.begin() + i, path.end()))) return true;
    return false;
  }
  if (path.empty()) return false;
  auto m = glob::Match(pattern[0], path[0]);
  // A malformed glob counts as no match and raises no error.
  if (!m || !*m) return false;
  return matchWorkspacePattern(restPattern, std::vector<std::string>(path.begin() + 1, path.end()));
}

bool isWorkspace(const std::string& lockDir, const std::string& project) {
  const std::string file = fs::Join(lockDir, "package.json");
  auto text = core::pipeline::autodiscovery::fswalk::ReadFile(file);
  if (!text) {
    log::Debugf("reading workspaces of %q: %s", lockDir, text.error().message());
    return false;
  }
  auto doc = json::Parse(*text);
  if (!doc || !doc->is_object() || !doc->contains("workspaces")) return false;
  const Value& ws = (*doc)["workspaces"];
  if (ws.is_null() || ws.empty()) return false;
  const Value* list = &ws;
  // The declaration is either a plain list or an object with the list under "packages".
  if (ws.is_object()) {
    if (!ws.contains("packages")) return false;
    list = &ws["packages"];
  }
  if (!list->is_array()) return false;
  // One entry that is not a string rejects the whole declaration, before any pattern is tried.
  for (const auto& p : *list)
    if (!p.is_string()) return false;
  const auto projectSegments = strings::Split(project, "/");
  for (const auto& p : *list) {
    std::string cleaned = cleanSlashPath(p.get<std::string>());
    if (matchWorkspacePattern(strings::Split(cleaned, "/"), projectSegments)) return true;
  }
  return false;
}

std::pair<std::string, std::string> lockFileLocation(const std::string& packageDir, const std::string& lockFile) {
  if (lockFile.empty()) return {packageDir, ""};
  std::string lockDir = fs::Dir(lockFile);
  // Goes from the package up to the lock file: for packages/a below the lock directory this is
  // "../..", and the returned prefix "../../". In the same directory, or without a relative path,
  // the prefix is empty.
  auto rel = fs::Rel(packageDir, lockDir);
  if (!rel || *rel == ".") return {lockDir, ""};
  return {lockDir, *rel + "/"};
}

}  // namespace korvatine::plugins::autodiscovery::npm
