#pragma once
// Content as files below one directory. Named content (a descriptor with a
// title annotation) is a file at the root joined with its title; unnamed
// content (manifests, configs) is held in memory up to a limit. Titles that
// are absolute, hold "..", or otherwise leave the root are refused, so
// nothing a registry sends can write outside the root.

#include <cstdint>
#include <map>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/oci/manifest.hpp"
#include "lib/oci/target.hpp"

namespace korvatine::oci {

/// The default in-memory limit of a file store: 4 MiB.
inline constexpr size_t DefaultMemoryLimit = 4 * 1024 * 1024;

inline const Error ErrDuplicateName("duplicate name");
inline const Error ErrPathTraversal("path leaves the store root");
inline const Error ErrMemoryLimitExceeded("memory limit exceeded");

/// `root` joined with `title`, or ErrPathTraversal when the title is empty,
/// absolute, holds a ".." element or does not stay below the root.
Result<std::string> SafeJoin(const std::string& root, const std::string& title);

class FileStore : public Target {
 public:
  /// `root` is made absolute; it is created when content is written.
  static Result<std::unique_ptr<FileStore>> New(const std::string& root, size_t memoryLimit = DefaultMemoryLimit);

  const std::string& Root() const { return root_; }

  /// Names the file at `path` (relative to the root, or absolute) as
  /// `name` with `mediaType`; gives its descriptor (title `name`). A name
  /// added twice fails with ErrDuplicateName.
  Result<Descriptor> Add(const std::string& name, const std::string& mediaType, const std::string& path);

  Result<Descriptor> Resolve(const std::string& reference) override;
  Result<std::string> Fetch(const Descriptor& d) override;
  Result<bool> Exists(const Descriptor& d) override;
  Status Push(const Descriptor& d, const std::string& content) override;
  Status Tag(const Descriptor& d, const std::string& reference) override;

 private:
  explicit FileStore(std::string root, size_t limit) : root_(std::move(root)), limit_(limit) {}

  std::string root_;
  size_t limit_;
  size_t used_ = 0;
  std::map<std::string, std::string> memory_;      // digest → content
  std::map<std::string, std::string> files_;       // digest → path
  std::map<std::string, std::string> names_;       // title → digest
  std::map<std::string, Descriptor> descriptors_;  // digest → descriptor
  std::map<std::string, Descriptor> tags_;
};

}  // namespace korvatine::oci
