#include "pkg/plugins/utils/pathpattern.hpp"

#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/fs/walk.hpp"
#include "lib/glob/glob.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::utils {

namespace log = core::log;

namespace {
bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// The leading directories of an absolute pattern that hold no pattern
// characters: the deepest directory every match must lie below.
std::string fixedDirectory(const std::string& pattern) {
  std::string dir = "/";
  std::string_view rest = std::string_view(pattern).substr(1);
  for (;;) {
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) break;  // the last element names the files
    std::string_view elem = rest.substr(0, slash);
    if (glob::HasMeta(elem)) break;
    dir = fs::Join(dir, elem);
    rest.remove_prefix(slash + 1);
  }
  return dir;
}
}  // namespace

Result<std::vector<std::string>> FindFilesMatchingPathPattern(const std::string& rootDir, std::string pattern) {
  if (startsWith(pattern, "https://") || startsWith(pattern, "http://")) {
    log::Debugf("file path is an URL, skipping file search");
    return std::vector<std::string>{pattern};
  }
  if (startsWith(pattern, "manifest://"))
    return fail(format("pattern %q is not supported: \"searchpattern\" does not accept %q paths", pattern,
                       "manifest://"));
  if (startsWith(pattern, "file://")) pattern.erase(0, 7);

  std::string walkRoot = rootDir;
  if (walkRoot.empty()) {
    auto wd = fs::Getwd();
    if (!wd) return fail(format("unable to get current working directory: %s", wd.error()));
    walkRoot = *wd;
  }
  // An absolute pattern is matched against absolute paths; its found files
  // are returned as such, so that joining them to a base directory keeps them.
  const bool absolute = fs::IsAbs(pattern);
  if (absolute) walkRoot = fixedDirectory(pattern);

  // A malformed pattern is refused even where no file would reach it.
  if (auto valid = glob::Match(pattern, ""); !valid) return fail(format("unable to match %q: %s", pattern, valid.error()));

  std::vector<std::string> found;
  auto walked = fs::WalkDir(walkRoot, [&](const std::string& path, const fs::DirEntry* entry, const Error& err) -> Status {
    if (!err.empty()) {
      log::Errorf("\n%s File %s: %s\n", "✗", path, err);
      return fail(format("unable to walk %q: %s", path, err));
    }
    if (!entry->IsRegular()) return {};
    auto rel = fs::Rel(walkRoot, path);
    if (!rel) return fail(format("unable to get relative path of %q: %s", path, rel.error()));
    std::string subject = absolute ? fs::Clean(path) : *rel;
    auto matched = glob::Match(pattern, subject);
    if (!matched) return fail(format("unable to match %q: %s", pattern, matched.error()));
    if (*matched) found.push_back(subject);
    return {};
  });
  if (!walked) return fail(format("unable to walk %q: %s", walkRoot, walked.error()));
  log::Debugf("Found %d files matching %q", found.size(), pattern);
  return found;
}

}  // namespace korvatine::plugins::utils
