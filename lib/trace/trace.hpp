#pragma once
// A small tracing SDK: spans with attributes, events and status, a resource
// that describes the process, a batching processor that hands ended spans to
// an exporter on its own thread, and a provider that flushes at shutdown.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"

namespace korvatine::trace {

/// Key and value pairs, in the order set; values are texts, booleans,
/// integers, floating-point numbers or arrays of those.
using Attributes = std::vector<std::pair<std::string, Value>>;

using TraceID = std::array<std::uint8_t, 16>;
using SpanID = std::array<std::uint8_t, 8>;

/// Lower-case hexadecimal text of an identifier.
std::string Hex(const std::uint8_t* data, size_t n);
template <size_t N>
std::string Hex(const std::array<std::uint8_t, N>& id) {
  return Hex(id.data(), N);
}

enum class SpanKind { Internal = 1, Server = 2, Client = 3 };
enum class StatusCode { Unset = 0, Ok = 1, Error = 2 };

struct Event {
  std::string name;
  std::uint64_t timeUnixNano = 0;
  Attributes attributes;
};

/// What the process is: the attributes and the schema address.
struct Resource {
  std::string schemaURL;
  Attributes attributes;
  /// The value of `key`, or null.
  const Value* Get(const std::string& key) const;
};

/// The semantic conventions the resource follows.
inline constexpr const char* kSchemaURL = "https://opentelemetry.io/schemas/1.26.0";

/// The resource of a service: "service.name" and "service.version" (which
/// win), over the attributes of OTEL_RESOURCE_ATTRIBUTES ("k=v,k2=v2",
/// values percent-decoded) and OTEL_SERVICE_NAME, and the SDK's own
/// "telemetry.sdk.*" attributes. A malformed pair is skipped and reported in
/// `partial` (the rest is kept).
Resource NewServiceResource(const std::string& serviceName, const std::string& serviceVersion,
                            std::string* partial = nullptr);

/// An ended span as exporters see it.
struct SpanData {
  std::string name;
  TraceID traceID{};
  SpanID spanID{};
  SpanID parentSpanID{};  ///< all zero for a root span
  SpanKind kind = SpanKind::Internal;
  std::uint64_t startUnixNano = 0;
  std::uint64_t endUnixNano = 0;
  Attributes attributes;
  std::vector<Event> events;
  StatusCode status = StatusCode::Unset;
  std::string statusDescription;
  std::string scope;  ///< the tracer's name
  bool HasParent() const;
};

/// Sends batches of spans somewhere.
class Exporter {
 public:
  virtual ~Exporter() = default;
  /// Sends `spans`, giving up at `deadline`.
  virtual Status Export(const std::vector<SpanData>& spans, const Resource& resource,
                        std::chrono::steady_clock::time_point deadline) = 0;
  virtual Status Shutdown() { return {}; }
};

class TracerProvider;

/// One span being recorded. Safe to use from several threads.
class Span {
 public:
  void SetAttribute(const std::string& key, Value value);
  void AddEvent(const std::string& name, Attributes attributes = {});
  /// The event "exception" with "exception.message" = `message`.
  void RecordError(const std::string& message);
  /// Ok is final; Error replaces Unset or an earlier Error; Unset changes
  /// nothing. A description is kept only with Error.
  void SetStatus(StatusCode code, const std::string& description = "");
  void SetKind(SpanKind kind);
  /// Ends the span and hands it to the provider (once; later calls do nothing).
  void End();
  const TraceID& traceID() const { return data_.traceID; }
  const SpanID& spanID() const { return data_.spanID; }

 private:
  friend class TracerProvider;
  Span(std::shared_ptr<TracerProvider> provider, SpanData data) : provider_(std::move(provider)), data_(std::move(data)) {}
  std::shared_ptr<TracerProvider> provider_;
  std::mutex mu_;
  SpanData data_;
  bool ended_ = false;
};

/// Batch settings (the usual OpenTelemetry defaults).
struct BatchOptions {
  size_t maxQueueSize = 2048;
  size_t maxExportBatchSize = 512;
  std::chrono::milliseconds scheduleDelay{5000};
  std::chrono::milliseconds exportTimeout{30000};
};

/// Makes spans and batches the ended ones to its exporter on a background
/// thread; spans beyond the queue's capacity are dropped.
class TracerProvider : public std::enable_shared_from_this<TracerProvider> {
 public:
  static std::shared_ptr<TracerProvider> New(std::unique_ptr<Exporter> exporter, Resource resource,
                                             BatchOptions options = {});
  ~TracerProvider();
  /// A new span of the tracer `scope`, child of `parent` when given.
  std::shared_ptr<Span> Start(const std::string& scope, const std::string& name, const Span* parent = nullptr);
  /// Exports what is queued, stops the thread and shuts the exporter down,
  /// giving up at `deadline`. Later spans are dropped.
  Status Shutdown(std::chrono::steady_clock::time_point deadline);
  /// Exports what is queued now.
  Status ForceFlush(std::chrono::steady_clock::time_point deadline);
  const Resource& resource() const { return resource_; }

 private:
  friend class Span;
  TracerProvider(std::unique_ptr<Exporter> exporter, Resource resource, BatchOptions options);
  void enqueue(SpanData span);
  void loop();
  Status exportQueued(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline);

  std::unique_ptr<Exporter> exporter_;
  Resource resource_;
  BatchOptions options_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<SpanData> queue_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::mutex exportMu_;
  std::thread worker_;
};

}  // namespace korvatine::trace
