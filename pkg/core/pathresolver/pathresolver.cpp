/*
 * Decides which path to open in two passes: a purely textual check against the allowed root, then
 * the same check after symbolic links are resolved on both sides. Resolve chooses the branch:
 * manifest paths go to resolveManifestPath, others are joined to BaseDir and checked only when
 * Boundary is set. Both branches return the joined path, not the link-resolved one, which serves
 * the check alone. Variants of a Resolver are copies with one field changed, so the original keeps
 * its settings. RepositoryRoot stands apart and walks up the tree looking for a .git entry.
 */
#include "pkg/core/pathresolver/pathresolver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::pathresolver {

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Empty pieces are dropped, so "/a//b/" gives a and b. That also loses whether the path was
// absolute, which is why realPath looks at the first character of a link target itself.
std::vector<std::string> splitComponents(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// An empty result means getcwd failed; realPath then builds its message from errno.
std::string workingDirectory() {
  std::string buf(PATH_MAX, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "";
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Expects a cleaned relative path, where a climb can only stand at the front. The slash in the
// prefix matters: "../wx" leaves the base, while "..data" is an ordinary name inside it.
bool escapes(std::string_view rel) { return rel == ".." || startsWith(rel, "../"); }

// The first argument is the path as the user wrote it and serves the messages only; the second is
// measured against the root. resolveManifestPath calls this with the written paths and again with
// the real ones, so a link leading into a .git directory is caught by the second call.
Status checkManifestRoot(const std::string& full, const std::string& path, const std::string& root) {
  auto rel = relativePath(root, path);
  if (!rel)
    return fail(errorf("unable to verify that path %q stays within the manifest root %q: %w", full, root, rel.error()));
  if (escapes(*rel)) return fail(format("path %q escapes the manifest root %q", full, root));
  for (const auto& part : splitComponents(*rel)) {
    // Whole components are compared, so ".GIT" is refused but ".gitignore" is not.
    if (equalFoldASCII(part, ".git")) return fail(format("path %q is not allowed: it reads git metadata", full));
  }
  return {};
}

}  // namespace

std::string cleanPath(std::string_view path) { return fs::Clean(path); }

std::string joinPath(std::string_view a, std::string_view b) { return fs::Join(a, b); }

Result<std::string> relativePath(std::string_view basePath, std::string_view targPath) {
  return fs::Rel(basePath, targPath);
}

Result<std::string> realPath(const std::string& input) {
  std::string path = input;
  if (path.empty() || path.front() != '/') {
    std::string cwd = workingDirectory();
    if (cwd.empty()) return fail(format("getting the working directory: %s", std::strerror(errno)));
    path = joinPath(cwd, path);
  }
  std::deque<std::string> todo;
  // Cleaning folds ".." before any link is looked at, just as joinPath does for the path Resolve
  // returns. A ".." met in the loop therefore comes from a link target.
  for (auto& c : splitComponents(cleanPath(path))) todo.push_back(std::move(c));
  std::string cur = "/";
  int links = 0;
  while (!todo.empty()) {
    std::string comp = std::move(todo.front());
    todo.pop_front();
    if (comp == ".") continue;
    if (comp == "..") {
      // cur holds no links, so cutting its last component gives the true parent; at the root it
      // stays "/".
      cur = cleanPath(cur + "/..");
      continue;
    }
    std::string next = joinPath(cur, comp);
    struct stat st;
    // lstat describes the link itself; stat would follow it and hide it from the check below.
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        // Nothing exists from here on: no link can redirect the rest.
        cur = next;
        // joinPath also folds a ".." that a link target left in the remainder.
        for (const auto& rest : todo) cur = joinPath(cur, rest);
        return cur;
      }
      return fail(format("lstat %s: %s", next, std::strerror(errno)));
    }
    if (!S_ISLNK(st.st_mode)) {
      cur = next;
      continue;
    }
    // The count covers the whole walk, so two links pointing at each other end in an ELOOP error
    // instead of an endless loop.
    if (++links > 255) return fail(format("lstat %s: %s", next, std::strerror(ELOOP)));
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0) return fail(format("readlink %s: %s", next, std::strerror(errno)));
    // readlink writes no terminator, so its count alone gives the length.
    target.resize(static_cast<size_t>(n));
    auto parts = splitComponents(target);
    // Pushed in reverse, so that the target's first component is the next one visited.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_front(*it);
    // An absolute target restarts at the root. A relative one continues from cur, which is still
    // the directory holding the link.
    if (!target.empty() && target.front() == '/') cur.assign(1, '/');
  }
  return cur;
}

bool isRemoteLocation(std::string_view path) { return startsWith(path, "http://") || startsWith(path, "https://"); }

// The SCM is asked for its directory once, here; the pointer is not kept.
Resolver New(ScmDirectoryGetter* scm, const std::string& baseDir, const ManifestAssets& assets) {
  Resolver r;
  if (scm != nullptr) {
    r.BaseDir = scm->GetDirectory();
    r.Boundary = r.BaseDir;
  } else {
    r.BaseDir = baseDir;
  }
  r.ManifestDir = baseDir;
  r.Assets = assets;
  return r;
}

Resolver Resolver::ForTarget() const {
  Resolver r = *this;
  r.forTarget_ = true;
  return r;
}

bool Resolver::IsManifestPath(std::string_view path) { return startsWith(path, kManifestScheme); }

// URLs and absolute paths come back untouched, as does everything when BaseDir is empty. Otherwise
// the result is cleaned: "../x.yaml" under /m gives /x.yaml.
std::string Resolver::Join(const std::string& path) const {
  if (BaseDir.empty() || isRemoteLocation(path) || startsWith(path, "/")) return path;
  return joinPath(BaseDir, path);
}

std::string Resolver::JoinRooted(const std::string& path) const {
  if (!Boundary.empty() && !isRemoteLocation(path) && startsWith(path, "/")) return joinPath(BaseDir, path);
  return Join(path);
}

std::string Resolver::JoinManifest(const std::string& path) const {
  Resolver r = *this;
  r.BaseDir = ManifestDir;
  return r.Join(path);
}

std::string Resolver::Dir() const {
  if (!BaseDir.empty()) return BaseDir;
  std::string cwd = workingDirectory();
  if (cwd.empty()) {
    core::log::Debugf("fail getting current working directory");
    return ".";
  }
  return cwd;
}

// Without an SCM the Boundary is empty, so this gives the working directory even when BaseDir is
// set.
std::string Resolver::RepositoryDir() const {
  Resolver r = *this;
  r.BaseDir = Boundary;
  return r.Dir();
}

Result<std::string> Resolver::Resolve(const std::string& path) const {
  if (IsManifestPath(path)) {
    if (forTarget_)
      return fail(format("path %q is not allowed: a target cannot write to a %q path, which is read only", path,
                         kManifestScheme));
    return resolveManifestPath(path, std::string_view(path).substr(kManifestScheme.size()));
  }
  std::string joined = Join(path);
  if (Boundary.empty()) return joined;
  if (isRemoteLocation(path)) return joined;
  // Join leaves an absolute path as it is, so with a Boundary set even one that points inside the
  // checkout is refused here.
  if (startsWith(path, "/"))
    return fail(format("absolute path %q is not allowed: files must stay within the working directory %q", path,
                       Boundary));
  // With /w as Boundary, "a/../../x.yaml" joins to /x.yaml, whose relative form "../x.yaml" is
  // refused.
  auto rel = relativePath(Boundary, joined);
  if (!rel)
    return fail(errorf("unable to verify that path %q stays within the working directory %q: %w", path, Boundary,
                       rel.error()));
  if (escapes(*rel)) return fail(format("path %q escapes the working directory %q", path, Boundary));
  // The lexical check alone lets a symbolic link inside the checkout point
  // anywhere; the same check on the real paths closes that door.
  auto realJoined = realPath(joined);
  // A failure of the first lookup is carried over, so the single test below covers both and
  // realJoined can be dereferenced after it.
  auto realBoundary = realJoined ? realPath(Boundary) : realJoined;
  if (!realBoundary)
    return fail(errorf("unable to verify that path %q stays within the working directory %q: %w", path, Boundary,
                       realBoundary.error()));
  auto realRel = relativePath(*realBoundary, *realJoined);
  if (!realRel)
    return fail(errorf("unable to verify that path %q stays within the working directory %q: %w", path, Boundary,
                       realRel.error()));
  if (escapes(*realRel)) return fail(format("path %q escapes the working directory %q", path, Boundary));
  return joined;
}

// Lifts only the refusal of manifest paths; the confinement checks stay the same.
Result<std::string> Resolver::ResolveReadOnly(const std::string& path) const {
  Resolver r = *this;
  r.forTarget_ = false;
  return r.Resolve(path);
}

Result<std::vector<std::string>> Resolver::ResolveAll(const std::vector<std::string>& paths) const {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    auto r = Resolve(p);
    if (!r) return fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

Result<std::string> Resolver::resolveManifestPath(const std::string& full, std::string_view rest) const {
  if (Assets.Dir.empty() || Assets.Root.empty())
    return fail(format("path %q cannot be resolved: the manifest was not read from a file", full));
  if (rest.empty() || rest.front() == '/')
    return fail(format("path %q is not allowed: a %q path must be relative to the manifest directory", full,
                       kManifestScheme));
  std::string candidate = joinPath(Assets.Dir, rest);
  if (auto st = checkManifestRoot(full, candidate, Assets.Root); !st) return fail(st.error());
  // Links are resolved in the longest existing prefix, so a path whose file
  // does not exist yet cannot slip out through a linked directory either.
  auto realCandidate = realPath(candidate);
  if (!realCandidate) return fail(errorf("unable to resolve the symlinks of path %q: %w", full, realCandidate.error()));
  // The root is resolved as well, since a root reached through a link would otherwise never match
  // the real candidate.
  auto realRoot = realPath(Assets.Root);
  if (!realRoot)
    return fail(errorf("unable to resolve the symlinks of the manifest root %q: %w", Assets.Root, realRoot.error()));
  if (auto st = checkManifestRoot(full, *realCandidate, *realRoot); !st) return fail(st.error());
  return candidate;
}

std::pair<std::string, bool> RepositoryRoot(const std::string& directory) {
  std::string dir = directory;
  if (dir.empty() || dir.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {"", false};
    dir = joinPath(cwd, dir);
  }
  // The loop needs a clean absolute path: each round then finds a slash to cut at and ends at "/".
  dir = cleanPath(dir);
  // The home directory is recognised by its file identity, whatever path leads to it.
  struct stat home {};
  bool homeLimit = false;
  // With HOME unset, empty or not found by stat, only the file-system root stops the walk.
  if (const char* h = std::getenv("HOME"); h && *h) homeLimit = ::stat(h, &home) == 0;
  for (;;) {
    if (dir == "/") return {"", false};
    struct stat st;
    if (homeLimit && ::stat(dir.c_str(), &st) == 0 && st.st_dev == home.st_dev && st.st_ino == home.st_ino)
      return {"", false};
    if (fs::Exists(joinPath(dir, ".git"))) return {dir, true};
    size_t slash = dir.rfind('/');
    // For a top-level directory such as /srv the slash is at 0, and cutting there would leave an
    // empty string instead of "/".
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
}

}  // namespace korvatine::core::pathresolver
