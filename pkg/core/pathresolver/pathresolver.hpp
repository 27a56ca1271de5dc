#pragma once
// Turns the file paths written in a resource's manifest entry into the paths
// to open, and keeps them where they belong: inside the SCM checkout the
// resource works in, inside the manifest's asset tree for "manifest://" paths,
// and never a "manifest://" path for a target to write.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::core::pathresolver {

/// The prefix of paths that point into the manifest's own directory.
inline constexpr std::string_view kManifestScheme = "manifest://";

/// Anything that knows the directory of an SCM checkout (every SCM handler).
class ScmDirectoryGetter {
 public:
  virtual ~ScmDirectoryGetter() = default;
  /// The directory of the checkout.
  virtual std::string GetDirectory() = 0;
};

/// Where a manifest came from, for "manifest://" paths.
struct ManifestAssets {
  /// The absolute directory of the manifest file.
  std::string Dir;
  /// The tree "manifest://" paths may not leave (policy store, repository
  /// root or the manifest's own directory).
  std::string Root;
};

/// Resolves the paths of one resource run. A small value, copied freely.
struct Resolver {
  /// The directory relative paths join to.
  std::string BaseDir;
  /// The checkout resolved paths must stay in; empty: no confinement.
  std::string Boundary;
  /// The manifest's base directory, whatever the SCM.
  std::string ManifestDir;
  ManifestAssets Assets;

  /// A copy that serves a target: "manifest://" paths are refused.
  Resolver ForTarget() const;
  /// The path to open for `path`, refused when it leaves its confinement.
  Result<std::string> Resolve(const std::string& path) const;
  /// Resolve for a target that only reads the file.
  Result<std::string> ResolveReadOnly(const std::string& path) const;
  /// Resolve of every path; the first refusal alone, without partial result.
  Result<std::vector<std::string>> ResolveAll(const std::vector<std::string>& paths) const;
  /// `path` joined to BaseDir, without confinement.
  std::string Join(const std::string& path) const;
  /// Like Join, but with confinement on an absolute path is rooted in BaseDir.
  std::string JoinRooted(const std::string& path) const;
  /// `path` joined to ManifestDir.
  std::string JoinManifest(const std::string& path) const;
  /// BaseDir, else the working directory, else ".".
  std::string Dir() const;
  /// Boundary, else the working directory, else ".".
  std::string RepositoryDir() const;
  /// True when `path` begins with "manifest://".
  static bool IsManifestPath(std::string_view path);
  /// True for a target's resolver.
  bool IsForTarget() const { return forTarget_; }

 private:
  friend Resolver New(ScmDirectoryGetter* scm, const std::string& baseDir, const ManifestAssets& assets);
  Result<std::string> resolveManifestPath(const std::string& full, std::string_view rest) const;
  bool forTarget_ = false;
};

/// A resolver for one resource run: with an SCM, BaseDir and Boundary are its
/// checkout; without one, BaseDir is `baseDir` and nothing is confined.
Resolver New(ScmDirectoryGetter* scm, const std::string& baseDir, const ManifestAssets& assets);

/// lib/fs's Clean, Join and Rel under the names this package has always had.
/// Lexical cleaning of a slash-separated path ("." and ".." folded, doubled
/// and trailing separators removed); "" becomes ".".
std::string cleanPath(std::string_view path);
/// `a` and `b` joined by "/" and cleaned; empty elements are left out.
std::string joinPath(std::string_view a, std::string_view b);
/// The lexical path of `target` relative to `base`; fails when one is
/// absolute and the other not.
Result<std::string> relativePath(std::string_view base, std::string_view target);
/// The absolute path with the symbolic links of its longest existing prefix
/// resolved (a dangling link is followed too), the rest appended as written.
Result<std::string> realPath(const std::string& path);
/// True for "http://" and "https://" locations.
bool isRemoteLocation(std::string_view path);

/// The first directory, walking up from `directory` itself, that holds a
/// ".git" entry; false when the walk reaches the file-system root or the
/// user's home directory (neither is examined).
std::pair<std::string, bool> RepositoryRoot(const std::string& directory);

}  // namespace korvatine::core::pathresolver
