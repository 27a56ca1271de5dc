#pragma once
// Crawler variants: one `crawlers` entry split by its `tracks` (rollout
// tracks, each with its own version filter or release-age window, ranked by
// position) and its `groups` (dependency groups picked by `only` rules whose
// updates land together; what matches no group stays in the default
// variant). Every variant is a crawler of its own with its own options.
//
//   auto variants = expandCrawlerSpec("npm", options, section.GroupBy);
//   // tracks [t1, t2], groups [g1]: (t1, g1), (t1, default), (t2, g1), (t2, default)

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/pipeline/config/autodiscovery.hpp"
#include "pkg/core/versionfilter/version.hpp"

namespace korvatine::core::pipeline::autodiscovery {

/// One rollout track.
struct Track {
  std::string Name;
  std::optional<core::versionfilter::Filter> VersionFilter;
  std::optional<core::age::AutodiscoverySpec> Age;
  /// Given as false: later tracks do not wait for this one's pending updates.
  std::optional<bool> Wait;

  static const record::Fields<Track>& fields();
};

/// One dependency group.
struct Group {
  std::string Name;
  /// Rules in the crawler's own `only` format.
  std::vector<Value> Only;

  static const record::Fields<Group>& fields();
};

/// The `tracks` and `groups` keys as the crawlers' schema shows them.
struct VariantSpec {
  std::vector<Track> Tracks;
  std::vector<Group> Groups;

  static const record::Fields<VariantSpec>& fields();
};

/// The settings a track may set, in this order.
inline const std::vector<std::string> trackSettingKeys = {"versionfilter", "age"};

/// Which dependency group and rollout track a crawler entry stands for.
struct Variant {
  std::string Group;
  std::string Track;
  int Rank = 0;
  bool NoWait = false;
  autodiscovery::GroupBy GroupBy;

  /// No group and no track.
  bool IsDefault() const { return Group.empty() && Track.empty(); }
};

/// One variant of a crawler entry: the options its crawler is built from.
struct crawlerVariant {
  Value spec;
  autodiscovery::Variant variant;
};

/// The variants of one crawler entry, in build order: for T tracks (one
/// unnamed track without any) and G groups, T × (G + 1), by track, and within
/// a track the groups in order followed by the default variant. Without
/// `tracks` and `groups`, one default variant with `options` as written.
Result<std::vector<crawlerVariant>> expandCrawlerSpec(const std::string& kind, const Value& options,
                                                      const autodiscovery::GroupBy& groupBy);

/// A copy of an object; nullopt for anything else.
std::optional<Value> asMap(const Value& v);
/// An array as it is; nullopt for anything else.
std::optional<Value> asList(const Value& v);
/// Removes every key equal to `key` without regard to case; the value of
/// the last of them in byte order, or nullopt.
std::optional<Value> popKey(Value& map, const std::string& key);
/// The list under `key` (any case); empty when absent or null; "%q must be a list" otherwise.
Result<Value> ruleList(const Value& map, const std::string& key);
/// The conjunction of two rules: nullopt when a field both set differs.
std::optional<Value> mergeRules(const Value& crawlerRule, const Value& groupRule);
/// Every crawler rule merged with every group rule that it agrees with.
Result<Value> intersectRules(const Value& crawlerOnly, const Value& groupOnly);
/// Checks a track or group name and records it in `used`.
Status validateVariantName(const std::string& name, std::set<std::string>& used);
/// True when the kind's settings record has `setting` (an unknown kind, or
/// one without a record, supports everything).
bool crawlerSupports(const std::string& kind, const std::string& setting);
/// True when the fields (embedded records searched) have the manifest key `setting`, in any case.
bool structHasSetting(const std::vector<record::FieldShape>& fields, const std::string& setting);

}  // namespace korvatine::core::pipeline::autodiscovery
