#pragma once
// The run-wide source cache: once a source has succeeded, identical sources
// in the same or in other pipelines of the run take the stored result
// instead of asking again.

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"

namespace korvatine::core::pipeline::cache {

/// A stored source result.
struct SourceEntry {
  std::string Information;
  std::string Description;
  /// Always "✔" for stored entries.
  std::string Result;
};

/// The checkout a source reads from, as far as the key is concerned.
struct SCMIdentity {
  /// The handler's GetURL.
  std::string URL;
  /// The source branch.
  std::string Branch;
  /// The working branch the checkout is on when the source reads it, so one
  /// pipeline never takes a value read from another pipeline's branch.
  std::string WorkingBranch;

  static const record::Fields<SCMIdentity>& fields() {
    using record::field;
    static const record::Fields<SCMIdentity> f{
        field("URL", &SCMIdentity::URL).json("url"),
        field("Branch", &SCMIdentity::Branch).json("branch"),
        field("WorkingBranch", &SCMIdentity::WorkingBranch).json("workingbranch").omitEmptyJSON(),
    };
    return f;
  }
};

/// Results of successful sources, shared by every pipeline of a run.
class SourceCache {
 public:
  /// The entry under `key`; the empty key is never found.
  std::pair<SourceEntry, bool> Get(const std::string& key) const;
  /// Stores `entry` under `key`, replacing any earlier one; the empty key stores nothing.
  void Set(const std::string& key, SourceEntry entry);
  /// The number of entries.
  size_t Len() const;

 private:
  mutable std::shared_mutex mu;
  std::map<std::string, SourceEntry> entries;
};

/// An empty cache; the engine makes one per run.
std::shared_ptr<SourceCache> NewSourceCache();

/// The cache key of a source: the SHA-256 of its kind, settings, checkout, base
/// directory and (when its settings use "manifest://" paths) manifest directory.
/// The empty text when no key can be made.
std::string Key(const pipeline::resource::ResourceConfig& config, const std::optional<SCMIdentity>& scm,
                const std::string& baseDir, const std::string& manifestDir);

}  // namespace korvatine::core::pipeline::cache
