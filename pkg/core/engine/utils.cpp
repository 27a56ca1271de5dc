/*
 * Turns the paths given by the user into two lists, manifests to load and partial files to render
 * them with, and finds default manifests when none are given. Directories are walked, while a
 * single file brings in the partials lying beside it. A path that cannot be read is logged, added
 * to the optional unreadable list and skipped, so the others still load.
 */
#include "pkg/core/engine/utils.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/fs/walk.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::engine {

namespace {

bool isPartialName(const std::string& name) { return !name.empty() && name[0] == '_'; }

bool hasSuffix(const std::string& s, const std::string& suffix) {
  // The size check must come first, as the unsigned subtraction would wrap around for a string
  // shorter than the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Keeps the first occurrence of each string and the order: a, b, a gives a, b.
std::vector<std::string> unique(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& s : in)
    if (seen.insert(s).second) out.push_back(s);
  return out;
}

// Walks a named directory; an unreadable entry ends the walk of this path.
void walkManifestDirectory(const std::string& root, std::vector<std::string>& manifests,
                           std::vector<std::string>& partials, std::vector<unreadablePath>* unreadable) {
  // Files collected before an error stay in the lists, and the error is recorded under the root,
  // not under the entry that failed.
  auto walked = fs::WalkDir(root, [&](const std::string& path, const fs::DirEntry* entry, const Error& err) -> Status {
    if (!err.empty()) {
      log::Errorf("\n%s File %s: %s\n", result::FAILURE, path, err.message());
      return fail(format("unable to walk %q: %s", path, err.message()));
    }
    if (entry == nullptr || !entry->IsRegular()) return {};
    if (isPartialName(fs::Base(path))) partials.push_back(path);
    else manifests.push_back(path);
    return {};
  });
  if (!walked) {
    log::Errorf("err - %s", walked.error().message());
    if (unreadable) unreadable->push_back({root, walked.error()});
  }
}

}  // namespace

std::pair<std::vector<std::string>, std::vector<std::string>> sanitizeKorvatineManifestFilePath(
    const std::vector<std::string>& paths, std::vector<unreadablePath>* unreadable) {
  std::vector<std::string> manifests;
  std::vector<std::string> partials;
  for (const auto& path : paths) {
    // A partial named directly is dropped without an error; partials come in only through a walk
    // or beside a named manifest.
    if (isPartialName(fs::Base(path))) continue;

    struct stat st {};
    // Follows symbolic links, so a link is handled as the kind of file it points to.
    if (::stat(path.c_str(), &st) != 0) {
      Error err = fs::PathError("stat", path, errno);
      log::Errorf("%s", format("Loading Korvatine manifest %q: %s", path, err.message()));
      if (unreadable) unreadable->push_back({path, err});
      continue;
    }

    if (S_ISDIR(st.st_mode)) {
      walkManifestDirectory(path, manifests, partials, unreadable);
    } else if (S_ISREG(st.st_mode)) {
      std::string dir = fs::Dir(path);
      auto entries = fs::ReadDir(dir);
      if (!entries) {
        log::Errorf("unable to read directory %q: %s", dir, entries.error().message());
        // Only this path is given up: the manifests found so far still load.
        if (unreadable)
          unreadable->push_back({path, Error(format("unable to read directory %q: %s", dir, entries.error().message()))});
        continue;
      }
      for (const auto& e : *entries) {
        if (e.IsDir()) continue;
        const std::string& name = e.Name();
        // Naming "dir/a.yaml" collects "dir/_p.yaml" but not "dir/_notes.txt" or anything deeper;
        // the directory walk above has no such suffix check.
        if (isPartialName(name) && (hasSuffix(name, ".yaml") || hasSuffix(name, ".yml")))
          partials.push_back(fs::Join(dir, name));
      }
      manifests.push_back(path);
    } else {
      // A pipe ("<(...)"), a FIFO or a device: loading it says what it is
      // (read only when it is a pipe), where leaving it out would only end
      // in "no valid pipeline found".
      manifests.push_back(path);
    }
  }
  // Overlapping paths repeat entries: two manifests named from one directory each collect the same
  // partials.
  return {unique(manifests), unique(partials)};
}

bool detectDefaultManifests(manifest::Manifest& set, bool experimental) {
  // Manifests set explicitly win, and the defaults are not looked for.
  if (!set.Manifests.empty()) return true;
  std::vector<std::string> candidates{kDefaultManifestFile};
  if (experimental) candidates.emplace_back(kDefaultCueManifestFile);
  for (const auto& name : candidates) {
    struct stat st {};
    // Does not follow links, so a dangling link still counts as found.
    if (::lstat(name.c_str(), &st) == 0) {
      log::Debugf("Default Korvatine manifest detected %q", name);
      set.Manifests.push_back(name);
    }
  }
  // Added besides a default file, not instead of it, so both can be loaded.
  if (fs::IsDir(kDefaultManifestDirectory)) {
    log::Debugf("Default Korvatine manifest directory detected %q", kDefaultManifestDirectory);
    set.Manifests.emplace_back(kDefaultManifestDirectory);
  }
  return !set.Manifests.empty();
}

}  // namespace korvatine::core::engine
