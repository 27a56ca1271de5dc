#include "pkg/core/pipeline/resource/resource.hpp"

#include <cctype>
#include <mutex>

#include "lib/format/format.hpp"

namespace korvatine::core::pipeline::resource {

// The rows the resource kinds contribute (kinds.cpp).
const std::map<std::string, Kind>& builtinKinds();

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::vector<std::pair<int, Kind>>> extra;
  int next = 0;
};
Registry& registry() {
  static Registry r;
  return r;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::map<std::string, Kind> Kinds() {
  std::map<std::string, Kind> out = builtinKinds();
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const auto& [kind, rows] : r.extra)
    if (!rows.empty()) out[kind] = rows.back().second;
  return out;
}

std::function<void()> RegisterKind(const std::string& kind, Kind row) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  int id = ++r.next;
  r.extra[kind].emplace_back(id, std::move(row));
  auto once = std::make_shared<std::once_flag>();
  return [kind, id, once] {
    std::call_once(*once, [&] {
      Registry& reg = registry();
      std::lock_guard<std::mutex> l(reg.mu);
      std::erase_if(reg.extra[kind], [id](const auto& p) { return p.first == id; });
    });
  };
}

Value SpecValue(const record::Any& spec) {
  if (!spec.isNull() && spec.value().is_null()) return spec.encode(record::Encoding{record::Format::YAML, false});
  return spec.value();
}

Result<std::unique_ptr<Resource>> New(const ResourceConfig& config) {
  auto kinds = Kinds();
  auto row = kinds.find(lower(config.Kind));
  if (row == kinds.end() || !row->second.New) return fail(format("⚠ Don't support resource kind: %v", config.Kind));
  return row->second.New(SpecValue(config.Spec), !config.SCMID.empty());
}

std::map<std::string, record::Any> GetResourceMapping() {
  std::map<std::string, record::Any> out;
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
