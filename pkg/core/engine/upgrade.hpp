#pragma once
// `manifest upgrade`: each manifest compared with what the program would
// write for it (deprecated keys migrated), and written back on request.

#include "lib/errors/errors.hpp"
#include "pkg/core/engine/engine.hpp"

namespace korvatine::core::engine {

/// Loads the manifests, shows for each pipeline whether its manifest needs a
/// change and, with `inPlace`, writes the change; marks each report "✔"
/// (nothing to change), "⚠" (changed or to change) or "✗" and prints the
/// summary. Fails with "%d over %d manifest upgrade failed" when a manifest
/// failed, else with the loading error, if any.
Status ManifestUpgrade(Engine& e, bool inPlace);

}  // namespace korvatine::core::engine
