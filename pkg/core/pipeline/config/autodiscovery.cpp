#include "pkg/core/pipeline/config/autodiscovery.hpp"

#include "pkg/core/jsonschema/jsonschema.hpp"
#include "pkg/core/pipeline/autodiscovery/variant.hpp"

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
  Value schema = *jsonschema::AppendMapToJsonSchema(base, jsonschema::SpecSchemas(GetCrawlerMapping()));
  // Every crawler with settings of its own may be split into tracks and
  // groups; a track sets `age` only where the crawler has that setting.
  const Value variants = record::jsonSchema<VariantSpec>()["properties"];
  Value withoutAge = variants;
  withoutAge["tracks"]["items"]["properties"].erase("age");
  for (auto& [key, property] : schema["properties"].items()) {
    if (key == "plugin" || key.ends_with(".wasm")) continue;
    if (!property.is_object() || !property.contains("properties") || property["properties"].empty()) continue;
    const Value& extra = crawlerSupports(key, "age") ? variants : withoutAge;
    for (const char* name : {"tracks", "groups"}) property["properties"][name] = extra[name];
  }
  // Any key ending in ".wasm" names a plug-in module and takes its settings.
  if (schema["properties"].contains("plugin"))
    schema["patternProperties"] = Value::object({{"\\.wasm$", schema["properties"]["plugin"]}});
  return schema;
}

}  // namespace korvatine::core::pipeline::autodiscovery
