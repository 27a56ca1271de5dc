#pragma once
// Where content lives: a remote repository or a local file store. Both are
// targets, so one graph copy serves pull and push alike.

#include <functional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/oci/manifest.hpp"

namespace korvatine::oci {

/// Wrapped by every "does not exist" outcome (unknown tag, blob, manifest).
inline const Error ErrNotFound("not found");

class Target {
 public:
  virtual ~Target() = default;
  /// The descriptor a tag or digest names; ErrNotFound when none.
  virtual Result<Descriptor> Resolve(const std::string& reference) = 0;
  /// The content of `d`, checked against its digest.
  virtual Result<std::string> Fetch(const Descriptor& d) = 0;
  virtual Result<bool> Exists(const Descriptor& d) = 0;
  virtual Status Push(const Descriptor& d, const std::string& content) = 0;
  /// Makes `reference` name the content `d`, which the target holds.
  virtual Status Tag(const Descriptor& d, const std::string& reference) = 0;
  /// Push and Tag in one step.
  virtual Status PushReference(const Descriptor& d, const std::string& content, const std::string& reference) {
    if (auto st = Push(d, content); !st) return st;
    return Tag(d, reference);
  }
};

/// Copies the graph that `srcRef` names in `src` (a manifest, its config and
/// layers, or an index and every manifest below it) to `dst`, skipping
/// content `dst` already has, and tags the root there as `dstRef`. Gives the
/// root's descriptor.
Result<Descriptor> Copy(Target& src, const std::string& srcRef, Target& dst, const std::string& dstRef);

/// Copies the graph below the root `root` (whose content is `content`) and
/// the root itself, then tags it `dstRef` (untagged when empty).
Status CopyGraph(Target& src, const Descriptor& root, const std::string& content, Target& dst,
                 const std::string& dstRef);

}  // namespace korvatine::oci
