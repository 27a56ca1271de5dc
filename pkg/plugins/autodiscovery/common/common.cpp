#include "pkg/plugins/autodiscovery/common/common.hpp"

#include <string.h>

#include <set>
#include <unordered_map>

#include "lib/fs/path.hpp"
#include "lib/glob/glob.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/fswalk/fswalk.hpp"

namespace korvatine::plugins::autodiscovery::common {

namespace log = ::korvatine::core::log;
namespace crawler = utils::crawler;

namespace {

// True when the ".." steps of `path` climb above where it starts.
bool climbsOut(std::string_view path) {
  int depth = 0;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    i = slash + 1;
  }
  return false;
}

bool keyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

Error ErrRootDirOutside(const std::string& rootdir) { return Error(format("rootdir %q leaves the root directory", rootdir)); }

std::string Crawl::TargetFile(const std::string& relPath) const {
  return rootReplaced ? fs::Join(rootDir, relPath) : relPath;
}

Result<FileAt> Crawl::Locate(const std::string& path) const { return common::Locate(rootDir, path); }

Result<FileAt> Locate(const std::string& rootDir, const std::string& path) {
  auto rel = fs::Rel(rootDir, path);
  if (!rel) return fail(rel.error());
  // Rel gives a clean relative path: its base name and directory are what
  // surrounds its last slash.
  FileAt at;
  at.path = path;
  at.relPath = std::move(*rel);
  const size_t slash = at.relPath.rfind('/');
  if (slash == std::string::npos) {
    at.base = at.relPath;
    at.dir = ".";
  } else {
    at.base = at.relPath.substr(slash + 1);
    at.dir = at.relPath.substr(0, slash);
  }
  return at;
}

Result<Crawl> NewCrawl(const Options& options, const std::string& rootDir, const std::string& scmID,
                    const std::string& actionID, const Defaults& defaults) {
  if (options.RegistryMappings)
    if (auto st = utils::docker::ValidateRegistryMappings(*options.RegistryMappings); !st) return fail(st.error());

  Crawl c;
  c.scmID = scmID;
  c.actionID = actionID;
  const std::string& given = options.RootDir;
  if (climbsOut(given)) return fail(ErrRootDirOutside(given));
  if (fs::IsAbs(given)) {
    // The crawled directory is the edited one: the SCM's checkout is not.
    if (!scmID.empty()) log::Warningf("rootdir %q is an absolute path, scmID %q will be ignored", given, scmID);
    c.scmID.clear();
    c.rootDir = fs::Clean(given);
    c.searchDir = c.rootDir;
    c.rootReplaced = c.rootDir != fs::Clean(rootDir);
  } else {
    c.rootDir = rootDir;
    c.searchDir = given.empty() || rootDir.empty() ? rootDir : fs::Join(rootDir, given);
  }
  if (c.rootDir.empty()) {
    if (defaults.warnNoRoot) log::Warningf("%s", crawler::ErrNoWorkingDirectory.message());
    else log::Errorf("%s", crawler::ErrNoWorkingDirectory.message());
    return Crawl{};
  }

  c.versionFilterGiven = !options.VersionFilter.IsZero();
  c.versionFilter = options.VersionFilter;
  if (!c.versionFilterGiven) {
    c.versionFilter = utils::version::Filter{};
    c.versionFilter.Kind = "semver";
    c.versionFilter.Pattern = "*";
  }
  c.digest = options.Digest.value_or(defaults.digest);
  c.filematch = options.FileMatch.empty() ? defaults.filematch : options.FileMatch;
  return c;
}

Result<std::vector<std::string>> FindFiles(const std::string& searchDir, const std::vector<std::string>& patterns,
                                           std::string_view what) {
  log::Debugf("Looking for %s in %q", what, searchDir);
  std::vector<std::string> usable;
  for (const auto& p : patterns) {
    if (auto m = glob::Match(p, ""); !m) {
      log::Errorf("%s - %q", m.error().message(), p);
      continue;
    }
    usable.push_back(p);
  }
  std::vector<std::string> found;
  // Base names repeat across a tree (values.yaml, Chart.yaml): each is matched once.
  std::unordered_map<std::string, bool> matched;
  auto visit = [&](const std::string& path, const fs::DirEntry* entry, const Error&) -> Status {
    if (entry == nullptr || entry->IsDir()) return {};
    auto [it, fresh] = matched.try_emplace(entry->name, false);
    if (fresh) {
      for (const auto& p : usable) {
        auto m = glob::Match(p, entry->name);
        if (m && *m) {
          it->second = true;
          break;
        }
      }
    }
    // One listing per file, however many patterns match its name.
    if (it->second) found.push_back(path);
    return {};
  };
  if (auto st = utils::fswalk::WalkDir(searchDir, visit); !st) return fail(st.error());
  log::Debugf("%d potential %s found", found.size(), what);
  return found;
}

std::vector<std::string> VisitFiles(const std::string& rootDir, const std::vector<std::string>& files,
                                    const FileVisit& visit) {
  std::vector<std::string> manifests;
  for (const auto& file : files) {
    log::Debugf("parsing file %q", file);
    auto at = Locate(rootDir, file);
    if (!at) {
      log::Debugf("%s", at.error().message());
      continue;
    }
    visit(*at, manifests);
  }
  return manifests;
}

Result<std::vector<std::string>> CrawlFiles(const Crawl& crawl, std::string_view what, const FileVisit& visit) {
  if (crawl.empty()) return std::vector<std::string>{};
  auto files = FindFiles(crawl.searchDir, crawl.filematch, what);
  if (!files) return fail(files.error());
  return VisitFiles(crawl.rootDir, *files, visit);
}

namespace {

// Whether `text` holds `word` (memmem: the words lead with letters common in
// YAML texts, where a search by the first letter stops at every one).
bool holds(std::string_view text, std::string_view word) {
  return memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
}

}  // namespace

core::pipeline::autodiscovery::Reader ReaderOf(const Crawl& crawl, const std::vector<std::string>& patterns,
                               std::function<bool(std::string_view)> uses, bool again) {
  core::pipeline::autodiscovery::Reader r{.uses = std::move(uses), .again = again};
  if (crawl.empty()) return r;
  r.wants = [dir = crawl.searchDir, patterns](const std::string& path) {
    if (!path.starts_with(dir)) return false;
    const std::string base = fs::Base(path);
    for (const auto& p : patterns) {
      auto m = glob::Match(p, base);
      if (m && *m) return true;
    }
    return false;
  };
  return r;
}

bool MayHold(std::string_view text, std::initializer_list<std::string_view> words) {
  if (text.find('\\') != std::string_view::npos) return true;
  for (auto w : words)
    if (holds(text, w)) return true;
  return false;
}

bool MaySpell(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (holds(text, w)) return true;
  for (size_t i = text.find('\\'); i != std::string_view::npos && i + 1 < text.size(); i = text.find('\\', i + 1)) {
    const char c = text[i + 1];
    if (c == 'x' || c == 'u' || c == 'U' || c == '\n' || c == '\r') return true;
    if (std::string_view(" \"/\\\tt").find(c) == std::string_view::npos) continue;
    const char given = c == 't' ? '\t' : c;
    for (auto w : words)
      if (w.find(given) != std::string_view::npos) return true;
  }
  return false;
}

Error ErrNoValidFields(size_t rule, std::string_view fields) {
  return Error(format("rule %d has no valid fields (%s must be specified)", rule, fields));
}

bool MatchEqual(std::string_view what, const std::string& value, const std::vector<std::string>& entries) {
  for (const auto& e : entries) {
    if (value == e) {
      log::Debugf("%s %q matching rule %q", what, value, e);
      return true;
    }
  }
  return false;
}

bool MatchPrefix(std::string_view what, const std::string& value, const std::vector<std::string>& entries) {
  for (const auto& e : entries) {
    if (value.starts_with(e)) {
      log::Debugf("%s %q matching rule %q", what, value, e);
      return true;
    }
  }
  return false;
}

void logDropped(std::string_view line, const FileAt& at) { log::Debugf(line, at.base, at.dir); }

std::string KeySegment(std::string_view key) {
  bool plain = !key.empty();
  for (char c : key) plain = plain && keyChar(c);
  if (plain) return "." + std::string(key);
  std::string out = ".'";
  for (char c : key) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

std::string sq(std::string_view value) { return crawler::InSingleQuotes(crawler::TemplateLiteral(value)); }

std::string dq(std::string_view value) { return crawler::InDoubleQuotes(crawler::TemplateLiteral(value)); }

TemplateData::TemplateData() : data_(tmpl::Val::map()) {}

// Entries of template data are held as interface values, as the template's
// conversion of data holds them.
TemplateData& TemplateData::Text(const std::string& field, std::string_view value) {
  auto& entries = data_.mapData()->entries;
  entries[field] = tmpl::Val(sq(value)).boxed();
  entries[field + "Key"] = tmpl::Val(crawler::InDoubleQuotes(value)).boxed();
  entries[field + "Ref"] = tmpl::Val(crawler::InSingleQuotes(quote(value))).boxed();
  return *this;
}

TemplateData& TemplateData::Flag(const std::string& field, bool on) {
  data_.mapData()->entries[field] = tmpl::Val(on).boxed();
  return *this;
}

TemplateData& TemplateData::Set(const std::string& field, const Value& value) {
  data_.mapData()->entries[field] = value.is_null() ? tmpl::Val::nil() : tmpl::Val(value).boxed();
  return *this;
}

std::optional<std::string> RenderLogged(const utils::crawler::ManifestTemplate& manifest, const TemplateData& data) {
  auto out = manifest.Render(data.data());
  if (!out) {
    log::Debugf("%s", out.error().message());
    return std::nullopt;
  }
  return std::move(*out);
}

}  // namespace korvatine::plugins::autodiscovery::common
