#pragma once
// The record of a manifest's `autodiscovery` section as the manifest loader
// reads it: the crawlers to run, the SCM whose checkout they crawl, the action
// the generated manifests use and how those manifests are grouped. The
// crawler framework that runs the section builds on this record.

#include <map>
#include <optional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"

namespace korvatine::core::pipeline::autodiscovery {

/// How generated manifests become pipelines.
class GroupBy {
 public:
  /// One pipeline per crawler variant (also what the empty value means).
  static constexpr const char* All = "all";
  /// One pipeline per generated manifest.
  static constexpr const char* Individual = "individual";

  GroupBy() = default;
  GroupBy(std::string value) : value_(std::move(value)) {}  // NOLINT: a text in all but name

  const std::string& value() const { return value_; }
  bool operator==(const GroupBy&) const = default;

  /// Accepts "", "all" and "individual"; any other value is logged at error
  /// level and returned as an error naming the valid ones.
  Status Validate() const;

  Status fromValue(const Value& v);
  Value toValue() const { return value_; }
  bool isEmpty() const { return value_.empty(); }
  static Value jsonSchema() { return Value::object({{"type", "string"}}); }

 private:
  std::string value_;
};

/// Crawler key to that crawler's options (any value, possibly null).
struct CrawlersConfig : std::map<std::string, Value> {
  /// One property per crawler, holding that crawler's settings.
  Value JSONSchema() const;
};
/// Crawler key (kinds and aliases) to the zero record of its settings.
std::map<std::string, record::Any> GetCrawlerMapping();

/// The `autodiscovery` key of a manifest.
struct Config {
  /// Absent when the key is not written; present (possibly empty) when it is.
  std::optional<CrawlersConfig> Crawlers;
  std::string ScmId;
  std::string ActionId;
  autodiscovery::GroupBy GroupBy;
  /// Former name of `actionid`.
  std::string PullrequestId;

  static const record::Fields<Config>& fields() {
    using record::field;
    static const record::Fields<Config> f{
        field("Crawlers", &Config::Crawlers).doc("crawlers to run, by crawler key, with their settings").omitEmpty()
            .schemaOverride(Value::object({{"type", "object"}})),
        field("ScmId", &Config::ScmId).doc("the scm whose checkout is crawled").omitEmpty(),
        field("ActionId", &Config::ActionId).doc("the action the generated manifests use").omitEmpty(),
        field("GroupBy", &Config::GroupBy).doc("how generated manifests become pipelines: all or individual"),
        field("PullrequestId", &Config::PullrequestId).doc("deprecated, use actionid").omitEmpty(),
    };
    return f;
  }
};

}  // namespace korvatine::core::pipeline::autodiscovery
