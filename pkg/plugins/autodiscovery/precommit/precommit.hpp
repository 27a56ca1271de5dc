#pragma once
// The "precommit" crawler: every hook repository of the .pre-commit-config.yaml
// files below its root becomes a manifest with a `gittag` source for the
// repository's newest tag (and, with `digest`, a second one for that tag's
// commit hash) and a `yaml` target that writes it into the repository's `rev`.
// A `rev` pinned to a commit is followed from the version its line comment
// names ("rev: 1a2b3c # frozen: v4.5.0").

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"

namespace korvatine::plugins::autodiscovery::precommit {

/// One `ignore` or `only` rule.
struct MatchingRule {
  /// Glob over the file's path relative to the root.
  std::string Path;
  /// Hook repository address, exactly as written → version constraint on its
  /// `rev` (empty: any).
  std::map<std::string, std::string> Repos;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  bool isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& repo,
                       const std::string& rev) const;
};

/// The crawler's options.
struct Spec : common::SpecBase<MatchingRules> {
  /// Follow the tag's commit hash instead of its name (default false).
  std::optional<bool> Digest;

  /// The shared keys, for NewCrawl.
  common::Options options() const {
    return common::Options{.RootDir = RootDir, .VersionFilter = VersionFilter, .Digest = Digest};
  }
  static const record::Fields<Spec>& fields();
};

/// One hook repository of a file.
struct precommitRepo {
  std::string Repo;
  std::string Rev;
  /// The comment at the end of the `rev` line, without "#" and blanks (no key).
  std::string RevComment;
  static const record::Fields<precommitRepo>& fields();
};

/// What is read of a file.
struct precommitData {
  std::vector<precommitRepo> Repos;
  static const record::Fields<precommitData>& fields();
};

class Precommit : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<Precommit>> New(const Value& spec, const std::string& rootDir,
                                                const std::string& scmID, const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;
  core::pipeline::autodiscovery::Readers Reads() const override;

  const common::Crawl& settings() const { return crawl_; }

 private:
  Precommit() = default;
  Result<std::vector<std::string>> discoverDependencyManifests() const;
  std::optional<std::string> repoManifest(const common::FileAt& at, const precommitRepo& repo) const;

  Spec spec_;
  common::Crawl crawl_;
};

/// The hook repositories of a file (an unreadable file has none).
Result<precommitData> loadPrecommitData(const std::string& path);
/// The same, of a file's text.
Result<precommitData> parsePrecommitData(std::string_view text);
/// The first blank-separated word of `comment` that is a semantic version
/// (brackets and punctuation around it trimmed); empty when none.
std::string extractVersionFromComment(const std::string& comment);
/// The key of a repository's `rev` in the path language of the "yamlpath" engine.
std::string revKey(const std::string& repo);

}  // namespace korvatine::plugins::autodiscovery::precommit
