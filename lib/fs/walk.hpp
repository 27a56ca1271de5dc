#pragma once
// Directory listing and the tree walk, as Go's os.ReadDir and
// path/filepath.WalkDir do them: names in byte order, symbolic links
// reported but never followed.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::fs {

/// Returned by a walk function to skip the directory it was given (or the
/// rest of the directory holding the file it was given).
inline const Error SkipDir("skip this directory");
/// Returned by a walk function to end the walk without error.
inline const Error SkipAll("skip everything and stop the walk");

/// One entry of a directory.
struct DirEntry {
  std::string name;
  mode_t type = 0;  ///< S_IFDIR, S_IFREG, S_IFLNK, ... (the entry itself, not a link's target)

  const std::string& Name() const { return name; }
  bool IsDir() const;
  bool IsRegular() const;
  bool IsSymlink() const;
};

/// The entries of a directory, sorted by name ("open %s: ..." on failure).
Result<std::vector<DirEntry>> ReadDir(const std::string& path);

/// Called for every path of a walk. `entry` is null only when the root cannot
/// be inspected; `err` is not empty when inspecting the root or reading a
/// directory failed (the directory was already reported once without error).
/// Returning SkipDir or SkipAll steers the walk; any other error ends it.
using WalkDirFunc = std::function<Status(const std::string& path, const DirEntry* entry, const Error& err)>;

/// Walks the tree below `root` in lexical order, a directory before its
/// contents, and returns the first error a walk function returned (SkipDir
/// and SkipAll end the walk without one).
Status WalkDir(const std::string& root, const WalkDirFunc& fn);

/// Lists one directory for a walk, as ReadDir does.
using ReadDirFunc = std::function<Result<std::vector<DirEntry>>(const std::string& path)>;
/// The same walk, listing directories with `readDir` (a store of listings).
Status WalkDir(const std::string& root, const WalkDirFunc& fn, const ReadDirFunc& readDir);

/// A tree walked many times: the walks of WalkDir, but each directory is
/// listed (and each path spelled) once, on the first walk that enters it,
/// and the later walks go over what was kept. The root is looked at on
/// every walk.
class WalkTree {
 public:
  explicit WalkTree(ReadDirFunc readDir = ReadDir);
  ~WalkTree();
  WalkTree(const WalkTree&) = delete;
  WalkTree& operator=(const WalkTree&) = delete;

  Status Walk(const std::string& root, const WalkDirFunc& fn);

  struct Node;

 private:
  ReadDirFunc readDir_;
  std::unordered_map<std::string, std::unique_ptr<Node>> roots_;
};

}  // namespace korvatine::fs
