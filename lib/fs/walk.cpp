#include "lib/fs/walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"

namespace korvatine::fs {

bool DirEntry::IsDir() const { return S_ISDIR(type); }
bool DirEntry::IsRegular() const { return S_ISREG(type); }
bool DirEntry::IsSymlink() const { return S_ISLNK(type); }

namespace {
mode_t typeOf(unsigned char dtype) {
  switch (dtype) {
    case DT_DIR: return S_IFDIR;
    case DT_REG: return S_IFREG;
    case DT_LNK: return S_IFLNK;
    case DT_FIFO: return S_IFIFO;
    case DT_SOCK: return S_IFSOCK;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    default: return 0;
  }
}

bool isSkip(const Status& st, const Error& which) { return !st && st.error() == which; }

// Join(dir, name) for a name read from a directory (no "/", never "." or
// ".."), with `dir` already clean: no Clean per entry.
std::string child(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  if (dir == "/") return dir + name;
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir).push_back('/');
  out.append(name);
  return out;
}

}  // namespace

// One entry of a walked tree; a directory's entries are listed when a walk
// first enters it.
struct WalkTree::Node {
  std::string path;
  DirEntry entry;
  bool listed = false;
  Error err;  // the listing's failure
  std::vector<Node> children;
};

namespace {

void list(WalkTree::Node& n, const ReadDirFunc& readDir) {
  n.listed = true;
  auto entries = readDir(n.path);
  if (!entries) {
    n.err = entries.error();
    return;
  }
  const std::string dir = Clean(n.path);
  n.children.reserve(entries->size());
  for (auto& e : *entries) {
    std::string path = child(dir, e.name);
    n.children.push_back({std::move(path), std::move(e)});
  }
}

// `keep`: the listings stay for later walks; otherwise each is dropped once
// its directory is done, so that a single walk holds one branch at a time.
Status walkNode(WalkTree::Node& n, const WalkDirFunc& fn, const ReadDirFunc& readDir, bool keep) {
  Status st = fn(n.path, &n.entry, Error());
  if (!st || !n.entry.IsDir()) {
    if (isSkip(st, SkipDir) && n.entry.IsDir()) return {};
    return st;
  }
  if (!n.listed) list(n, readDir);
  if (!n.err.empty()) {
    st = fn(n.path, &n.entry, n.err);
    if (!st) {
      if (isSkip(st, SkipDir)) return {};
      return st;
    }
    return {};
  }
  Status result;
  for (auto& c : n.children) {
    Status sub = walkNode(c, fn, readDir, keep);
    if (!sub) {
      if (!isSkip(sub, SkipDir)) result = sub;
      break;
    }
  }
  if (!keep) {
    n.children.clear();
    n.children.shrink_to_fit();
    n.listed = false;
  }
  return result;
}

Status walkRoot(const std::string& root, const WalkDirFunc& fn, const ReadDirFunc& readDir,
                std::unique_ptr<WalkTree::Node>* kept) {
  struct stat st;
  Status result;
  if (::lstat(root.c_str(), &st) != 0) {
    result = fn(root, nullptr, PathError("lstat", root, errno));
  } else {
    DirEntry d{Base(root), static_cast<mode_t>(st.st_mode & S_IFMT)};
    if (kept == nullptr) {
      WalkTree::Node n{root, std::move(d)};
      result = walkNode(n, fn, readDir, false);
    } else {
      // The root is looked at on every walk; what it was when first walked
      // stays only while it is still of the same type.
      if (!*kept || (*kept)->entry.type != d.type) *kept = std::make_unique<WalkTree::Node>(WalkTree::Node{root, std::move(d)});
      result = walkNode(**kept, fn, readDir, true);
    }
  }
  if (isSkip(result, SkipDir) || isSkip(result, SkipAll)) return {};
  return result;
}
}  // namespace

Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return fail(PathError("open", path, errno));
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      int e = errno;
      ::closedir(dir);
      if (e != 0) return fail(PathError("readdirent", path, e));
      break;
    }
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    DirEntry d{name, typeOf(ent->d_type)};
    if (d.type == 0) {
      struct stat st;
      if (::lstat(Join(path, name).c_str(), &st) == 0) d.type = st.st_mode & S_IFMT;
    }
    entries.push_back(std::move(d));
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Status WalkDir(const std::string& root, const WalkDirFunc& fn) { return WalkDir(root, fn, ReadDir); }

Status WalkDir(const std::string& root, const WalkDirFunc& fn, const ReadDirFunc& readDir) {
  return walkRoot(root, fn, readDir, nullptr);
}

WalkTree::WalkTree(ReadDirFunc readDir) : readDir_(std::move(readDir)) {}
WalkTree::~WalkTree() = default;

Status WalkTree::Walk(const std::string& root, const WalkDirFunc& fn) {
  return walkRoot(root, fn, readDir_, &roots_[root]);
}

}  // namespace korvatine::fs
