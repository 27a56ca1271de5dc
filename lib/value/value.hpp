#pragma once
// The generic value: the settings map of an entry as read from a manifest, template data,
// decoded YAML or JSON. Objects keep their key order.

#include <nlohmann/json.hpp>

namespace korvatine {
using Value = nlohmann::ordered_json;
}  // namespace korvatine
