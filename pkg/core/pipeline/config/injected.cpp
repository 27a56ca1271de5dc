#include "lib/format/format.hpp"
#include "pkg/core/pipeline/config/template.hpp"

namespace korvatine::core::pipeline::config {

namespace {
constexpr std::string_view kManifestScheme = "manifest://";

bool isManifestPath(const Value* v) {
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>().starts_with(kManifestScheme);
}
}  // namespace

std::optional<std::string> injectedManifestPath(const Value* before, const Value& after, const std::string& path) {
  if (after.is_object()) {
    for (auto it = after.begin(); it != after.end(); ++it) {
      const Value* counterpart = nullptr;
      if (before != nullptr && before->is_object()) {
        auto b = before->find(it.key());
        if (b != before->end()) counterpart = &*b;
      }
      if (auto hit = injectedManifestPath(counterpart, it.value(), format("%s.%v", path, it.key()))) return hit;
    }
    return std::nullopt;
  }
  if (after.is_array()) {
    for (size_t i = 0; i < after.size(); ++i) {
      const Value* counterpart = nullptr;
      if (before != nullptr && before->is_array() && i < before->size()) counterpart = &(*before)[i];
      if (auto hit = injectedManifestPath(counterpart, after[i], format("%s[%d]", path, i))) return hit;
    }
    return std::nullopt;
  }
  if (isManifestPath(&after) && !isManifestPath(before)) return path;
  return std::nullopt;
}

Status checkInjectedManifestPaths(const Value& before, const Value& after) {
  auto hit = injectedManifestPath(&before, after, "");
  if (!hit) return {};
  std::string path = *hit;
  // Each object key is added as ".key", so a path from a root object starts with a dot:
  // ".targets.app" is shown as "targets.app".
  if (path.starts_with(".")) path.erase(0, 1);
  return fail(format("%s: a %q path must be written in the manifest, not produced by a template at runtime", path,
                     kManifestScheme));
}

}  // namespace korvatine::core::pipeline::config
