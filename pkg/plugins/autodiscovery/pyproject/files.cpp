/*
 * Turns pyproject.toml and uv.lock text into plain records, then answers questions on them: which
 * uv.lock governs a project, which groups pull in which, and which version and constraints hold
 * for a package. Loading runs in two steps, parsing then a decoder for one record type, and an
 * error from either carries the path. Package names are normalised before they serve as keys, so
 * lookups from requirements and from the lock meet. In security mode, newVulnerabilityScan reads
 * the lock first, then currentVersion, claim and markUnresolved run per dependency, and the two
 * message methods sum up what those calls collected.
 */
#include "pkg/plugins/autodiscovery/pyproject/files.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <sstream>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/glob/glob.hpp"
#include "lib/pep440/pep440.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"
#include "lib/toml/toml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/plugins/utils/pep503/pep503.hpp"

namespace korvatine::plugins::autodiscovery::pyproject {

namespace log = ::korvatine::core::log;
using utils::pep503::NormalizeName;

namespace {

// ---------------------------------------------------------------- TOML records

const char* typeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    default: return "a date or time";
  }
}

// The line is that of the offending value, while the key is the dotted path the caller spells out,
// such as "project.name", since a node doesn't know its own key.
Error typeError(const toml::node& n, const std::string& key, std::string_view expected) {
  return Error(format("toml: line %d: %q is %s, expected %s", n.source().begin.line, key, typeName(n), expected));
}

// Read errors and syntax errors both leave here with the path already in them, which is why load
// adds it to decoder errors alone. toml::parse reports bad syntax by throwing, so the catch turns
// that into an ordinary failed Result.
Result<toml::table> parseTOML(const std::string& path) {
  auto content = core::pipeline::autodiscovery::fswalk::ReadFile(path);
  if (!content) return fail(errorf("parsing %q: %w", path, content.error()));
  try {
    return toml::parse(*content);
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    return fail(format("parsing %q: toml: line %d, column %d: %s", path, b.line, b.column, std::string(e.description())));
  }
}

// Recurses through tables and arrays, so the copy no longer depends on the parsed document, which
// load drops when it returns.
Value toValue(const toml::node& n) {
  if (auto t = n.as_table()) {
    Value out = Value::object();
    for (const auto& [k, v] : *t) out[std::string(k.str())] = toValue(v);
    return out;
  }
  if (auto a = n.as_array()) {
    Value out = Value::array();
    for (const auto& v : *a) out.push_back(toValue(v));
    return out;
  }
  if (auto s = n.as_string()) return Value(s->get());
  if (auto i = n.as_integer()) return Value(i->get());
  if (auto f = n.as_floating_point()) return Value(f->get());
  if (auto b = n.as_boolean()) return Value(b->get());
  // Dates and times are what is left at this point. They become the text toml++ prints for them.
  std::ostringstream text;
  n.visit([&](const auto& v) { text << v; });
  return Value(text.str());
}

// The table under `key`, absent when there is none; a value of another type fails.
Result<const toml::table*> tableAt(const toml::table& parent, const std::string& key, const std::string& path) {
  // Three outcomes: a failed Result for a wrong type, a null pointer for a missing key, or the
  // table. Callers therefore test the Result first and the pointer second. The pointer borrows
  // from the parent and is good only as long as that document lives.
  const toml::node* n = parent.get(key);
  if (!n) return static_cast<const toml::table*>(nullptr);
  if (!n->is_table()) return fail(typeError(*n, path, "a table"));
  return n->as_table();
}

Status readString(const toml::table& parent, const std::string& key, const std::string& path, std::string& out) {
  const toml::node* n = parent.get(key);
  // A missing key succeeds and leaves the target untouched, so callers see an absent string as the
  // empty default of the record.
  if (!n) return {};
  if (!n->is_string()) return fail(typeError(*n, path, "a string"));
  out = n->as_string()->get();
  return {};
}

// Takes the node rather than the key so that it serves both named keys and the values met while
// iterating the extras. Items are appended as they are checked, so on failure the list may be
// partly filled; the decoders return the error and drop it.
Status readStringArray(const toml::node* n, const std::string& path, std::vector<std::string>& out) {
  if (!n) return {};
  const toml::array* a = n->as_array();
  if (!a) return fail(typeError(*n, path, "an array of strings"));
  for (const auto& item : *a) {
    if (!item.is_string()) return fail(typeError(item, path, "an array of strings"));
    out.push_back(item.as_string()->get());
  }
  return {};
}

Result<pyprojectTOML> decodePyproject(const toml::table& root) {
  pyprojectTOML data;
  auto project = tableAt(root, "project", "project");
  if (!project) return fail(project.error());
  if (*project) {
    const toml::table& p = **project;
    if (auto st = readString(p, "name", "project.name", data.Project.Name); !st) return fail(st.error());
    if (auto st = readStringArray(p.get("dependencies"), "project.dependencies", data.Project.Dependencies); !st)
      return fail(st.error());
    auto extras = tableAt(p, "optional-dependencies", "project.optional-dependencies");
    if (!extras) return fail(extras.error());
    if (*extras) {
      for (const auto& [k, v] : **extras) {
        std::string name(k.str());
        auto& list = data.Project.OptionalDependencies[name];
        if (auto st = readStringArray(&v, "project.optional-dependencies." + name, list); !st) return fail(st.error());
      }
    }
  }
  // Group values are kept raw, whatever their type. A malformed group thus doesn't fail the whole
  // file, unlike a malformed dependency list; the functions that walk the groups deal with it
  // later.
  auto groups = tableAt(root, "dependency-groups", "dependency-groups");
  if (!groups) return fail(groups.error());
  if (*groups)
    for (const auto& [k, v] : **groups) data.DependencyGroups[std::string(k.str())] = toValue(v);
  return data;
}

// A missing table at any of the three levels is no error and leaves Workspace unset. A table that
// is present but empty sets it with no members, which then includes nothing.
Result<uvWorkspace> decodeWorkspace(const toml::table& root) {
  uvWorkspace out;
  auto tool = tableAt(root, "tool", "tool");
  if (!tool) return fail(tool.error());
  if (!*tool) return out;
  auto uv = tableAt(**tool, "uv", "tool.uv");
  if (!uv) return fail(uv.error());
  if (!*uv) return out;
  auto ws = tableAt(**uv, "workspace", "tool.uv.workspace");
  if (!ws) return fail(ws.error());
  if (!*ws) return out;
  uvWorkspace::workspace w;
  if (auto st = readStringArray((*ws)->get("members"), "tool.uv.workspace.members", w.Members); !st)
    return fail(st.error());
  if (auto st = readStringArray((*ws)->get("exclude"), "tool.uv.workspace.exclude", w.Exclude); !st)
    return fail(st.error());
  out.Workspace = std::move(w);
  return out;
}

Result<std::vector<uvLockPackage>> decodeLock(const toml::table& root) {
  std::vector<uvLockPackage> out;
  const toml::node* n = root.get("package");
  if (!n) return out;
  const toml::array* a = n->as_array();
  if (!a) return fail(typeError(*n, "package", "an array of tables"));
  for (const auto& item : *a) {
    const toml::table* t = item.as_table();
    // One malformed entry fails the whole lock rather than being passed over, so a caller never
    // works from a partial package list.
    if (!t) return fail(typeError(item, "package", "an array of tables"));
    uvLockPackage p;
    if (auto st = readString(*t, "name", "package.name", p.Name); !st) return fail(st.error());
    if (auto st = readString(*t, "version", "package.version", p.Version); !st) return fail(st.error());
    auto source = tableAt(*t, "source", "package.source");
    if (!source) return fail(source.error());
    if (*source) p.Source = toValue(**source);
    out.push_back(std::move(p));
  }
  return out;
}

// The shared path of the three public loaders. Each decoder copies what it needs out of the root
// table, because the table is destroyed on return.
template <class T>
Result<T> load(const std::string& path, Result<T> (*decode)(const toml::table&)) {
  auto root = parseTOML(path);
  if (!root) return fail(root.error());
  auto out = decode(*root);
  if (!out) return fail(errorf("parsing %q: %w", path, out.error()));
  return out;
}

bool fileExists(const std::string& dir, const char* name) { return fs::Exists(fs::Join(dir, name)); }

}  // namespace

Result<pyprojectTOML> loadPyprojectData(const std::string& path) { return load(path, &decodePyproject); }
Result<uvWorkspace> loadUvWorkspace(const std::string& path) { return load(path, &decodeWorkspace); }
Result<std::vector<uvLockPackage>> loadUvLockPackages(const std::string& path) { return load(path, &decodeLock); }

// ---------------------------------------------------------------- groups

bool validDependencyGroupName(const std::string& name) {
  // The first alternative is there for names of one character, as the second needs at least two:
  // "a" and "dev-1" match, "dev-" and the empty name don't. The pattern is compiled once, on first
  // use.
  static const auto re = regexp::Regexp::MustCompile(R"((?i)^([A-Z0-9]|[A-Z0-9][A-Z0-9._-]*[A-Z0-9])$)");
  return re.MatchString(name);
}

std::vector<std::string> dependencyGroupRequirements(const Value& group) {
  std::vector<std::string> out;
  if (!group.is_array()) {
    log::Warningf("skipping dependency group with unsupported value %v, PEP 735 expects an array", group);
    return out;
  }
  for (const auto& entry : group) {
    if (entry.is_string()) out.push_back(entry.get<std::string>());
    else if (entry.is_object() && entry.contains("include-group")) continue;
    else log::Debugf("skipping unsupported dependency group entry %v", entry);
  }
  return out;
}

std::map<std::string, std::vector<std::string>> dependencyGroupMemberships(
    const std::map<std::string, Value>& groups) {
  std::map<std::string, std::set<std::string>> includedBy;
  // First inverts the inclusions: for each included group, the set of groups that name it. Both
  // ends are normalised, so an inclusion written "Test_Utils" finds a group written "test-utils".
  for (const auto& [name, value] : groups) {
    if (!value.is_array()) continue;
    for (const auto& entry : value) {
      if (!entry.is_object()) continue;
      auto it = entry.find("include-group");
      if (it == entry.end() || !it->is_string()) continue;
      includedBy[NormalizeName(it->get<std::string>())].insert(NormalizeName(name));
    }
  }
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [name, value] : groups) {
    // Walks the inverted edges breadth first. If "ci" includes "dev" and "dev" includes "test",
    // then "test" queues "dev", which queues "ci", giving ci, dev, test. A name is queued only
    // when it is new to the seen set, so groups that include each other still end the loop.
    std::set<std::string> seen{NormalizeName(name)};
    std::deque<std::string> queue{NormalizeName(name)};
    while (!queue.empty()) {
      auto it = includedBy.find(queue.front());
      queue.pop_front();
      if (it == includedBy.end()) continue;
      for (const auto& parent : it->second)
        if (seen.insert(parent).second) queue.push_back(parent);
    }
    out[name] = std::vector<std::string>(seen.begin(), seen.end());
  }
  return out;
}

// ---------------------------------------------------------------- lock search

std::string searchUvLock(const std::string& directory, const std::string& root) {
  const std::string dir = fs::Clean(directory), top = fs::Clean(root);
  // A lock beside the project wins at once, without a look at any workspace.
  if (fileExists(dir, "uv.lock")) return dir;
  auto rel = fs::Rel(top, dir);
  // With no lock of its own, a project at the root has no ancestor left to try, and one outside
  // the root must not search at all.
  if (!rel || *rel == "." || *rel == ".." || rel->starts_with("../")) return "";
  std::string candidate;
  // Climbs from the parent directory and stops at the first pyproject.toml. For root /r and
  // project /r/libs/a it tries /r/libs, then /r. The root is tested before the loop gives up, so
  // it can be the workspace itself.
  for (std::string cur = fs::Dir(dir);; ) {
    if (fileExists(cur, "pyproject.toml")) {
      candidate = cur;
      break;
    }
    if (cur == top) return "";
    std::string parent = fs::Dir(cur);
    // The parent of the topmost directory is that directory, so this ends a climb that never meets
    // the root.
    if (parent == cur) return "";
    cur = parent;
  }
  // Only the nearest candidate is asked. When its workspace leaves the project out, the search
  // ends instead of climbing on to a farther one.
  if (!workspaceIncludes(candidate, dir)) {
    log::Debugf("%q is not a member of a uv workspace at %q", dir, candidate);
    return "";
  }
  return fileExists(candidate, "uv.lock") ? candidate : "";
}

bool workspaceIncludes(const std::string& workspaceDir, const std::string& directory) {
  const std::string path = fs::Join(workspaceDir, "pyproject.toml");
  auto ws = loadUvWorkspace(path);
  // An unreadable or malformed workspace file counts as no workspace. The error goes to the debug
  // log, since the caller can only use yes or no.
  if (!ws) {
    log::Debugf("parsing %q: %s", path, ws.error().message());
    return false;
  }
  if (!ws->Workspace) return false;
  auto rel = fs::Rel(workspaceDir, directory);
  if (!rel) return false;
  const auto segments = strings::Split(*rel, "/");
  auto matches = [&](const std::vector<std::string>& globs) {
    for (const auto& g : globs) {
      std::string cleaned = fs::Clean(g);
      // A leading "./" would give the glob one segment more than the relative path and shift all
      // that follow out of step.
      if (cleaned.starts_with("./")) cleaned = cleaned.substr(2);
      if (matchGlobSegments(strings::Split(cleaned, "/"), segments)) return true;
    }
    return false;
  };
  return matches(ws->Workspace->Members) && !matches(ws->Workspace->Exclude);
}

bool matchGlobSegments(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
  // memo[i][j]: pattern[i:] against path[j:]; -1 unknown. Keeps "**" runs polynomial.
  const size_t P = pattern.size(), N = path.size();
  // One extra row and column hold the states where the pattern or the path is used up. The vector
  // is never resized, so the slot reference taken below stays valid through the recursive calls.
  std::vector<signed char> memo((P + 1) * (N + 1), -1);
  auto segment = [](const std::string& g, const std::string& s) {
    auto m = glob::Match(g, s);
    return m && *m;
  };
  std::function<bool(size_t, size_t)> match = [&](size_t i, size_t j) -> bool {
    signed char& slot = memo[i * (N + 1) + j];
    if (slot >= 0) return slot;
    bool r;
    if (i == P) r = j == N;
    else if (pattern[i] == "**") {
      r = false;
      for (size_t k = j; k <= N && !r; ++k) r = match(i + 1, k);
    } else {
      r = j < N && segment(pattern[i], path[j]) && match(i + 1, j + 1);
    }
    slot = r ? 1 : 0;
    return r;
  };
  return match(0, 0);
}

std::pair<lockFileSupport, bool> detectLockFileSupport(const std::string& directory, bool uvAvailable) {
  if (!fileExists(directory, "uv.lock")) return {lockFileSupport{}, false};
  return {lockFileSupport{uvAvailable, true}, !uvAvailable};
}

// ---------------------------------------------------------------- uv.lock

std::string normalizeRegistryURL(const std::string& url) {
  // Registries compare as text, so the trusted set and the lock's URLs both go through here. An
  // ending of "/simple//" becomes "/simple".
  std::string out = strings::TrimSpace(url);
  while (out.ends_with('/')) out.pop_back();
  return out;
}

std::set<std::string> trustedRegistries(const std::vector<std::string>& mirrors) {
  std::set<std::string> out{normalizeRegistryURL(PublicSimpleIndexURL)};
  for (const auto& m : mirrors) out.insert(normalizeRegistryURL(m));
  return out;
}

std::string lockedVersions::highestSatisfying(const std::string& name, const std::string& constraint) const {
  auto it = find(NormalizeName(name));
  if (it == end()) return "";
  // An unreadable constraint leaves specs unset, and the check below is then skipped, so it
  // filters nothing.
  auto specs = pep440::Specifiers::Parse(strings::TrimSpace(constraint));
  std::optional<pep440::Version> best;
  std::string bestText;
  for (const auto& text : it->second) {
    auto v = pep440::Version::Parse(text);
    if (!v || (specs && !specs->Check(*v))) continue;
    // Compares parsed versions, not text, so 1.10 beats 1.9. The strict comparison keeps the first
    // of equal versions, and the result is spelled as the lock spells it.
    if (!best || *v > *best) {
      best = *v;
      bestText = text;
    }
  }
  return bestText;
}

Result<lockedPackages> loadUvLockVersions(const std::string& directory, const std::set<std::string>& trusted) {
  auto packages = loadUvLockPackages(fs::Join(directory, "uv.lock"));
  if (!packages) return fail(packages.error());
  lockedPackages out;
  for (const auto& p : *packages) {
    if (p.Name.empty()) continue;
    const std::string n = NormalizeName(p.Name);
    // A source without a registry key, such as a git or editable one, has no index release to
    // compare with, so the name is set apart and its version isn't recorded.
    if (!p.Source || !p.Source->is_object() || !p.Source->contains("registry")) {
      out.notFromRegistry.insert(n);
      continue;
    }
    const Value& r = (*p.Source)["registry"];
    const std::string registry = r.is_string() ? r.get<std::string>() : "";
    // Recorded before the registry is judged, so installed covers trusted and untrusted registries
    // alike. A name can appear several times in a lock, and each entry adds its version.
    if (!p.Version.empty()) out.installed[n].push_back(p.Version);
    if (trusted.contains(normalizeRegistryURL(registry))) {
      if (!p.Version.empty()) out.versions[n].push_back(p.Version);
    } else {
      out.untrustedRegistry[n] = registry;
    }
  }
  return out;
}

// ---------------------------------------------------------------- lock state

void lockState::addConstraints(const pyprojectTOML& data) {
  auto add = [this](const std::string& text) {
    auto dep = parsePEP508(text);
    // Requirements that don't parse or set no constraint add nothing. Duplicates are found by
    // exact text, so two spellings of one range are both kept.
    if (!dep || dep->Constraint.empty()) return;
    auto& list = constraints[NormalizeName(dep->Name)];
    if (std::find(list.begin(), list.end(), dep->Constraint) == list.end()) list.push_back(dep->Constraint);
  };
  for (const auto& r : data.Project.Dependencies) add(r);
  for (const auto& [extra, list] : data.Project.OptionalDependencies)
    for (const auto& r : list) add(r);
  for (const auto& [group, value] : data.DependencyGroups) {
    if (!value.is_array()) continue;
    // Inclusion tables can be passed over here because the outer loop visits each group of the
    // file, the included ones too.
    for (const auto& entry : value)
      if (entry.is_string()) add(entry.get<std::string>());
  }
}

std::string lockState::combinedConstraint(const std::string& name, const std::string& lockedVersion) const {
  // The name must already be normalised; unlike highestSatisfying, this lookup doesn't do it.
  auto it = constraints.find(name);
  if (it == constraints.end()) return "";
  std::optional<pep440::Version> locked;
  if (!lockedVersion.empty())
    if (auto v = pep440::Version::Parse(lockedVersion)) locked = *v;
  std::vector<std::string> kept;
  for (const auto& c : it->second) {
    // A constraint the locked version fails would make the combination impossible to meet from
    // that version. With 3.1 locked, ">=2", "<4" and ">=5" give "<4,>=2". A constraint that can't
    // be parsed is kept.
    if (locked) {
      auto specs = pep440::Specifiers::Parse(strings::TrimSpace(c));
      if (specs && !specs->Check(*locked)) {
        log::Debugf("leaving out the constraint %q of %q, which the version %q uv.lock resolves doesn't satisfy", c,
                    name, lockedVersion);
        continue;
      }
    }
    kept.push_back(c);
  }
  // Sorting makes the result independent of the order in which projects were added.
  std::sort(kept.begin(), kept.end());
  return strings::Join(kept, ",");
}

// ---------------------------------------------------------------- security mode

vulnerabilityScan newVulnerabilityScan(const std::string& lockDir, bool lockPresent,
                                       const std::set<std::string>& trusted, std::set<std::string>* handled) {
  // Leaves one of three states: a lock that was read, an error saying why it wasn't, or neither
  // when no lock is present. The handled set is borrowed, so it must outlive the scan, and claim
  // needs it to be non-null.
  vulnerabilityScan scan;
  scan.handled = handled;
  if (lockPresent) {
    auto lock = loadUvLockVersions(lockDir, trusted);
    if (lock) scan.lock = std::move(*lock);
    else scan.lockErr = lock.error();
  }
  return scan;
}

std::pair<std::string, std::vector<std::string>> vulnerabilityScan::currentVersion(const pythonDependency& dep) const {
  const std::string n = NormalizeName(dep.Name);
  // Without a readable lock, the version can come only from the requirement itself, through
  // exactPinnedVersion.
  if (!lock) return {exactPinnedVersion(dep.Constraint), {}};
  // Asked before the trusted versions, because a package locked more than once may sit in both
  // sets. One untrusted or non-registry entry is enough to withhold the version.
  if (lock->untrustedRegistry.contains(n) || lock->notFromRegistry.contains(n)) return {};
  auto it = lock->versions.find(n);
  if (it == lock->versions.end() || it->second.empty()) return {};
  if (it->second.size() == 1) return {it->second.front(), {}};
  return {"", it->second};
}

bool vulnerabilityScan::claim(const pythonDependency& dep, const std::string& version) {
  const std::string n = NormalizeName(dep.Name);
  // Noted even when the claim fails. If another file of the same lock directory claimed this
  // version first, the package still has a version here and must not show up in this file's
  // unresolved warning.
  resolved.insert(n);
  return handled->insert(n + "==" + version).second;
}

void vulnerabilityScan::markUnresolved(const pythonDependency& dep, const std::string& file,
                                       const std::vector<std::string>& versions) {
  const std::string n = NormalizeName(dep.Name);
  // Tests the same reasons as currentVersion, whose second result is what versions expects. The
  // order matters: each dependency lands in one category, so it isn't reported twice for a single
  // call.
  if (lock && lock->notFromRegistry.contains(n)) {
    log::Debugf("ignoring %q from %q, as uv.lock doesn't resolve it from a registry", dep.Name, file);
    return;
  }
  if (lock && lock->untrustedRegistry.contains(n)) {
    skippedUntrusted[n] = dep.Name;
    return;
  }
  if (!versions.empty()) {
    // The warning is given once per package and scan, however many requirements name it.
    if (forked.insert(n).second)
      log::Warningf("skipping %q from %q: uv.lock resolves it at several versions (%s), which a single upgrade can't "
                    "target",
                    dep.Name, file, strings::Join(versions, ", "));
    return;
  }
  // Keeps the first spelling met. The name may still get a version from a later requirement, so
  // nothing is logged yet.
  unresolved.emplace(n, dep.Name);
}

std::string vulnerabilityScan::untrustedMessage(const std::string& file) const {
  if (skippedUntrusted.empty()) return "";
  std::vector<std::string> entries;
  for (const auto& [n, name] : skippedUntrusted) {
    std::string registry;
    if (lock)
      if (auto it = lock->untrustedRegistry.find(n); it != lock->untrustedRegistry.end()) registry = it->second;
    entries.push_back(format("%s (%s)", name, registry));
  }
  // The map is ordered by normalised name, but the message shows names as written, so they are
  // sorted again.
  std::sort(entries.begin(), entries.end());
  return format("skipping dependencies of %q resolved from a registry other than %s, as the OSV database only covers "
                "%s. List the registry under \"pypimirrors\" if it mirrors %s: %s",
                file, PublicIndexHost, PublicIndexHost, PublicIndexHost, strings::Join(entries, ", "));
}

std::string vulnerabilityScan::unresolvedMessage(const std::string& file) const {
  std::vector<std::string> names;
  for (const auto& [n, name] : unresolved)
    if (!resolved.contains(n)) names.push_back(name);
  if (names.empty()) return "";
  std::sort(names.begin(), names.end());
  if (lock)
    return format("no version resolved in uv.lock for some dependencies of %q, skipping: %s", file,
                  strings::Join(names, ", "));
  return format("no uv.lock found for %q, skipping its dependencies not pinned to an exact version: %s", file,
                strings::Join(names, ", "));
}

}  // namespace korvatine::plugins::autodiscovery::pyproject
