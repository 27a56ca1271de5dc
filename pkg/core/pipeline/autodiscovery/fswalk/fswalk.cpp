#include "pkg/core/pipeline/autodiscovery/fswalk/fswalk.hpp"

#include "lib/fs/fs.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"

namespace korvatine::core::pipeline::autodiscovery::fswalk {

fs::WalkDirFunc SkipUnreadable(const std::string& root, fs::WalkDirFunc visit) {
  return [root, visit = std::move(visit)](const std::string& path, const fs::DirEntry* entry,
                                          const Error& err) -> Status {
    if (err.empty()) return visit(path, entry, err);
    if (path == root || !err.is(fs::ErrPermission)) return fail(err);
    core::log::Warningf("skipping %q: %v", path, err);
    if (entry && entry->IsDir()) return fail(fs::SkipDir);
    return {};
  };
}

Status WalkDir(const std::string& root, fs::WalkDirFunc visit) {
  return WalkStored(root, SkipUnreadable(root, std::move(visit)));
}

}  // namespace korvatine::core::pipeline::autodiscovery::fswalk
