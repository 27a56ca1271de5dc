/*
 * Reads and checks the grouping setting of autodiscovery, and builds the JSON schema of the
 * crawlers section from the crawler mapping.
 */
#include "pkg/core/config/autodiscovery.hpp"

#include "pkg/core/jsonschema/jsonschema.hpp"

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::pipeline::autodiscovery {

Status GroupBy::Validate() const {
  if (value_.empty() || value_ == All || value_ == Individual) return {};
  auto err = errorf("autodiscovery key, 'groupby' is wrongly set to %q, and must be one of [%q,%q,%q]", value_, "",
                    All, Individual);
  log::Errorf("%s", err.message());
  return fail(err);
}

Status GroupBy::fromValue(const Value& v) {
  // Null gives the empty value, which Validate accepts. A text is stored unchecked, so a wrong one
  // is reported by Validate and not here.
  if (v.is_null()) {
    value_.clear();
    return {};
  }
  if (!v.is_string()) return fail(format("expected a text, got %s", v.type_name()));
  value_ = v.get<std::string>();
  return {};
}


Value CrawlersConfig::JSONSchema() const {
  Value base = Value::object({{"properties", Value::object()}, {"additionalProperties", false}, {"type", "object"}});
  return *jsonschema::AppendMapToJsonSchema(base, jsonschema::SpecSchemas(GetCrawlerMapping()));
}

}  // namespace korvatine::core::pipeline::autodiscovery
