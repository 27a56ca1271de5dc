/*
 * Turns a pipeline entry into a resource object by finding its kind in the shared kind table and
 * calling that row's constructor. GetReportConfig builds through New as well, so settings the
 * constructor refuses also fail the report copy. GetResourceMapping walks the same table for blank
 * settings.
 */
#include "pkg/core/pipeline/resource/resource.hpp"

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/pipeline/kindtable.hpp"

namespace korvatine::core::pipeline::resource {

std::map<std::string, Kind> Kinds() { return kindTable<Kind>().All(); }

std::function<void()> RegisterKind(const std::string& kind, Kind row) {
  return kindTable<Kind>().Register(kind, std::move(row));
}

Result<std::unique_ptr<Resource>> New(const ResourceConfig& config) {
  auto row = kindTable<Kind>().Find(strings::ToLowerASCII(config.Kind));
  if (!row || !row->New) return fail(format("⚠ Don't support resource kind: %v", config.Kind));
  bool scmSet = !config.SCMID.empty();
  // A Spec that is not null but whose plain value is null holds a typed record, which SpecValue
  // has to convert first.
  bool holdsRecord = !config.Spec.isNull() && config.Spec.value().is_null();
  if (holdsRecord) return row->New(SpecValue(config.Spec), scmSet);
  // Settings read from a manifest are a plain value, handed over without a copy.
  return row->New(config.Spec.value(), scmSet);
}

std::map<std::string, record::Any> GetResourceMapping() {
  std::map<std::string, record::Any> out;
  // A row without ZeroSpec still gets an entry, holding an empty Any.
  for (const auto& [kind, row] : Kinds()) out.emplace(kind, row.ZeroSpec ? row.ZeroSpec() : record::Any());
  return out;
}

Result<ResourceConfig> GetReportConfig(const ResourceConfig& config) {
  auto r = New(config);
  if (!r) return fail(errorf("failed to create resource %s: %w", config.Kind, r.error()));
  ResourceConfig copy = config;
  copy.Spec = (*r)->ReportConfig();
  return copy;
}

}  // namespace korvatine::core::pipeline::resource
