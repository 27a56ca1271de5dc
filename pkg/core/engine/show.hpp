#pragma once
// `manifest show`: every loaded pipeline's document as YAML, or its
// dependency graph in dot or Mermaid.

#include "lib/errors/errors.hpp"
#include "pkg/core/engine/engine.hpp"

namespace korvatine::core::engine {

/// Prints, for each pipeline in order, a title with its document's name and
/// then the document as YAML, or with `Options.GraphOutput` "graph" its
/// graph in `Options.GraphFlavor`. When nothing was loaded yet (preparation
/// was skipped), the manifests are loaded first, without cloning anything.
/// The first failure ends it and is returned.
Status Show(Engine& e);

}  // namespace korvatine::core::engine
