#include "lib/fs/walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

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

Status walkDir(const std::string& path, const DirEntry& d, const WalkDirFunc& fn, const ReadDirFunc& readDir) {
  Status st = fn(path, &d, Error());
  if (!st || !d.IsDir()) {
    if (isSkip(st, SkipDir) && d.IsDir()) return {};
    return st;
  }
  auto entries = readDir(path);
  if (!entries) {
    st = fn(path, &d, entries.error());
    if (!st) {
      if (isSkip(st, SkipDir)) return {};
      return st;
    }
    return {};
  }
  const std::string dir = Clean(path);
  for (const auto& e : *entries) {
    Status sub = walkDir(child(dir, e.name), e, fn, readDir);
    if (!sub) {
      if (isSkip(sub, SkipDir)) break;
      return sub;
    }
  }
  return {};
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
  struct stat st;
  Status result;
  if (::lstat(root.c_str(), &st) != 0) {
    result = fn(root, nullptr, PathError("lstat", root, errno));
  } else {
    DirEntry d{Base(root), static_cast<mode_t>(st.st_mode & S_IFMT)};
    result = walkDir(root, d, fn, readDir);
  }
  if (isSkip(result, SkipDir) || isSkip(result, SkipAll)) return {};
  return result;
}

}  // namespace korvatine::fs
