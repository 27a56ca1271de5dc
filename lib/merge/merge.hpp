#pragma once
// Deep merge of generic values with override, as values files are layered:
// a later map's key replaces the earlier value, except that where both
// values are maps they are merged key by key the same way; a later list (or
// any other value, null and false included) replaces an earlier one.

#include <vector>

#include "lib/value/value.hpp"

namespace korvatine::merge {

/// Merges `src` over `dst` in place. Keys new to `dst` are appended in the
/// order `src` holds them; keys already there keep their place.
void Override(Value& dst, const Value& src);

/// An empty map with every value of `layers` merged over it, in order.
/// Layers that are not maps are skipped (a values file holds a map).
Value Layered(const std::vector<Value>& layers);

}  // namespace korvatine::merge
