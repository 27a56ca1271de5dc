#pragma once
// What travels with every operation of a run: the trace span the operation
// belongs to. The run has no deadline and no cancellation, so that is all.

#include <memory>

#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::pipeline::resource {

/// The context handed to resource, SCM and action operations.
struct Context {
  /// The span new spans are made children of; null outside any span.
  std::shared_ptr<telemetry::Span> span;
};

}  // namespace korvatine::core::pipeline::resource
