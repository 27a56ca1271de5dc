#pragma once
// The bridge from the run's span interface to the tracing SDK of lib/trace.

#include <functional>
#include <memory>
#include <string>

#include "lib/trace/trace.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::telemetry {

/// A provider of the run's spans that records them with `sdk` under the
/// tracer name "korvatine".
std::shared_ptr<TracerProvider> NewSDKProvider(std::shared_ptr<trace::TracerProvider> sdk);

/// The span exporter that `exporter` ("otlp", "otlphttp" or "console")
/// names, configured from the environment.
Result<std::unique_ptr<trace::Exporter>> buildExporter(const std::string& exporter);

/// Runs `work` with the spans open on this thread set aside: a span it starts
/// without a parent has none, as on a thread of its own.
void WithoutOpenSpans(const std::function<void()>& work);

}  // namespace korvatine::core::telemetry
