#pragma once
// Trace spans of the run. Spans go through this interface; while no exporter
// is installed they are created and discarded at no cost.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"

namespace korvatine::core::telemetry {

/// Attributes of a span event, in the order given.
using Attributes = std::vector<std::pair<std::string, Value>>;

/// One span of work. The base class is the no-op span: it ignores everything.
/// Every text handed to a span reaches the exporter with the user
/// information of addresses masked: exporters implement the protected hooks.
class Span {
 public:
  virtual ~Span() = default;
  /// Sets an attribute (names under "korvatine.").
  void SetAttribute(const std::string& key, const Value& value);
  /// Adds the event `name` with its `attributes`.
  void AddEvent(const std::string& name, const Attributes& attributes);
  /// Records an error event with `text`.
  void RecordError(const std::string& text);
  /// Marks the span failed with `description`.
  void SetStatusError(const std::string& description);
  /// Ends the span.
  virtual void End() {}

 protected:
  virtual void setAttribute(const std::string& key, const Value& value) { (void)key; (void)value; }
  virtual void addEvent(const std::string& name, const Attributes& attributes) { (void)name; (void)attributes; }
  virtual void recordError(const std::string& text) { (void)text; }
  virtual void setStatusError(const std::string& description) { (void)description; }
};

/// Hands out spans.
class TracerProvider {
 public:
  virtual ~TracerProvider() = default;
  /// Starts a span named `name`, child of `parent` when given.
  virtual std::shared_ptr<Span> Start(const std::string& name, const std::shared_ptr<Span>& parent) = 0;
};

/// The exporter chosen from the OpenTelemetry variables: "", "otlp",
/// "otlphttp" or "console"; warns and gives "" for an unknown value.
std::string ChooseExporter();

/// Sets up tracing for the process; returns the shutdown function.
std::function<Status()> Init(const std::string& serviceName, const std::string& serviceVersion);

/// The process tracer ("korvatine").
TracerProvider& Tracer();
/// Installs a provider (tests, exporters); null restores the no-op one.
void SetTracerProvider(std::shared_ptr<TracerProvider> provider);

/// The error's text with the user information of URLs masked.
std::string SanitizeError(const Error& err);
/// Records `err` on `span` (masked) and marks the span failed.
void RecordSpanError(Span& span, const Error& err);

}  // namespace korvatine::core::telemetry
