/*
 * Stores content by digest in two places: content with a title goes to a file below root_, content
 * without one stays in memory up to limit_. names_ leads from title to digest and files_ from
 * digest to path, while tags_ and descriptors_ answer Resolve. Push checks size and digest before
 * storing, and Fetch checks a file's digest again because it can change on disk.
 */
#include "lib/oci/filestore.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/oci/reference.hpp"

namespace korvatine::oci {

Result<std::string> SafeJoin(const std::string& root, const std::string& title) {
  auto refuse = [&] { return fail(Error::wrapping(format("%q: %s", title, ErrPathTraversal.message()), {ErrPathTraversal})); };
  // A NUL would end the path early in a C file call, so the name opened would differ from the
  // title checked here.
  if (title.empty() || fs::IsAbs(title) || title.find('\0') != std::string::npos) return refuse();
  size_t start = 0;
  while (start <= title.size()) {
    size_t slash = title.find('/', start);
    // Whole components are compared: "a/../b" is refused even though it stays inside the root,
    // while "..a" passes.
    if (title.substr(start, slash == std::string::npos ? std::string::npos : slash - start) == "..") return refuse();
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string joined = fs::Join(root, title);
  auto rel = fs::Rel(root, joined);
  // Catches what the loop lets through, such as ".", which would name the root itself.
  if (!rel || *rel == "." || *rel == ".." || rel->starts_with("../")) return refuse();
  return joined;
}

Result<std::unique_ptr<FileStore>> FileStore::New(const std::string& root, size_t memoryLimit) {
  // An absolute root keeps the store in place if the working directory changes later.
  auto abs = fs::Abs(root.empty() ? "." : root);
  if (!abs) return fail(abs.error());
  return std::unique_ptr<FileStore>(new FileStore(*abs, memoryLimit));
}

Result<Descriptor> FileStore::Add(const std::string& name, const std::string& mediaType, const std::string& path) {
  // Any repeated name is refused, even for the same content; Push is milder and accepts a name
  // again with the same digest.
  if (names_.count(name)) return fail(Error::wrapping(format("%s: %s", name, ErrDuplicateName.message()), {ErrDuplicateName}));
  std::string full = fs::IsAbs(path) ? path : fs::Join(root_, path);
  if (fs::IsDir(full)) return fail(format("%s is a directory", path));
  auto content = fs::ReadRegularFile(full);
  if (!content) return fail(content.error());
  Descriptor d = DescriptorFor(mediaType, *content);
  d.Annotations[AnnotationTitle] = name;
  names_[name] = d.Digest;
  // The file stays where it is and only its path is kept. Two names with equal content share one
  // digest, so this holds the path added last.
  files_[d.Digest] = full;
  descriptors_[d.Digest] = d;
  return d;
}

Result<Descriptor> FileStore::Resolve(const std::string& reference) {
  // Tags are tried first, then the reference is taken as a digest.
  if (auto it = tags_.find(reference); it != tags_.end()) return it->second;
  if (auto it = descriptors_.find(reference); it != descriptors_.end()) return it->second;
  return fail(Error::wrapping(format("%s: %s", reference, ErrNotFound.message()), {ErrNotFound}));
}

Result<std::string> FileStore::Fetch(const Descriptor& d) {
  if (auto it = memory_.find(d.Digest); it != memory_.end()) return it->second;
  auto it = files_.find(d.Digest);
  if (it == files_.end()) return fail(Error::wrapping(format("%s: %s", d.Digest, ErrNotFound.message()), {ErrNotFound}));
  auto content = fs::ReadRegularFile(it->second);
  if (!content) return fail(content.error());
  if (!MatchesDigest(*content, d.Digest)) return fail(format("%s changed since it was added", it->second));
  return content;
}

Result<bool> FileStore::Exists(const Descriptor& d) {
  // Two files may have the same content: named content is there only under its own name.
  if (std::string title = d.Title(); !title.empty()) {
    auto it = names_.find(title);
    // False for a second title makes a graph copy push the content again, which is how that file
    // gets written.
    return it != names_.end() && it->second == d.Digest;
  }
  return memory_.count(d.Digest) > 0 || files_.count(d.Digest) > 0;
}

Status FileStore::Push(const Descriptor& d, const std::string& content) {
  if (auto st = ValidateDigest(d.Digest); !st) return st;
  if (!MatchesDigest(content, d.Digest) || static_cast<std::int64_t>(content.size()) != d.Size)
    return fail(format("content does not match its descriptor %s", d.Digest));
  std::string title = d.Title();
  if (title.empty()) {
    // Content already held returns before the limit is checked, so pushing it twice is not counted
    // twice.
    if (memory_.count(d.Digest)) return {};
    // Reaching the limit exactly is allowed: with 60 of 100 bytes used, 40 more fit and 41 do not.
    if (used_ + content.size() > limit_)
      return fail(Error::wrapping(format("%s: %s", d.Digest, ErrMemoryLimitExceeded.message()), {ErrMemoryLimitExceeded}));
    used_ += content.size();
    memory_[d.Digest] = content;
    descriptors_[d.Digest] = d;
    return {};
  }
  if (auto it = names_.find(title); it != names_.end() && it->second != d.Digest)
    return fail(Error::wrapping(format("%s: %s", title, ErrDuplicateName.message()), {ErrDuplicateName}));
  auto path = SafeJoin(root_, title);
  if (!path) return fail(path.error());
  // Private: a pulled bundle is read back as manifests.
  if (auto st = fs::MkdirAll(fs::Dir(*path), 0700); !st) return st;
  if (auto st = fs::WriteFileNoFollow(*path, content, 0644); !st) return st;
  // Recorded only after the write succeeded, so a failed push adds no entry for a missing file.
  names_[title] = d.Digest;
  files_[d.Digest] = *path;
  descriptors_[d.Digest] = d;
  return {};
}

Status FileStore::Tag(const Descriptor& d, const std::string& reference) {
  // Only content already in the store can be tagged; tagging a reference again moves it to the new
  // descriptor.
  if (!memory_.count(d.Digest) && !files_.count(d.Digest))
    return fail(Error::wrapping(format("%s: %s", d.Digest, ErrNotFound.message()), {ErrNotFound}));
  tags_[reference] = d;
  return {};
}

}  // namespace korvatine::oci
