/*
 * Merges maps by recursing wherever both sides hold one, and builds layers by repeating that merge
 * onto a single growing map.
 */
#include "lib/merge/merge.hpp"

namespace korvatine::merge {

void Override(Value& dst, const Value& src) {
  if (!dst.is_object() || !src.is_object()) {
    dst = src;
    return;
  }
  for (auto it = src.begin(); it != src.end(); ++it) {
    auto found = dst.find(it.key());
    if (found == dst.end()) dst[it.key()] = it.value();
    else Override(*found, it.value());
  }
}

Value Layered(const std::vector<Value>& layers) {
  Value out = Value::object();
  // Without this check, a non-map layer would replace everything merged so far.
  for (const auto& layer : layers)
    if (layer.is_object()) Override(out, layer);
  return out;
}

}  // namespace korvatine::merge
