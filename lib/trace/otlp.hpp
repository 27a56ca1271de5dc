#pragma once
// Exporters of the tracing SDK: OTLP as protocol buffers over HTTP
// ("otlphttp") and over gRPC ("otlp", HTTP/2 through libcurl), configured by
// the standard OTEL_EXPORTER_OTLP_* variables, and the console exporter that
// writes one JSON object per span.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/trace/trace.hpp"

namespace korvatine::trace {

/// The ExportTraceServiceRequest message for `spans` of `resource`, spans
/// grouped by their tracer in order of first appearance.
std::string EncodeExportRequest(const std::vector<SpanData>& spans, const Resource& resource);

enum class OTLPProtocol { HTTPProtobuf, GRPC };

/// Where and how an OTLP exporter sends.
struct OTLPConfig {
  OTLPProtocol protocol = OTLPProtocol::HTTPProtobuf;
  std::string endpoint;  ///< the full address requests go to
  /// Extra request fields; they carry credentials and are never logged.
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{10000};
  bool gzip = false;  ///< compress the requests
  std::string caFile, clientCertFile, clientKeyFile;
};

/// The configuration the OTEL_EXPORTER_OTLP_* variables (given by `getenv`)
/// describe for `protocol`: the signal-specific TRACES_ variables win over the
/// general ones. The HTTP endpoint of OTEL_EXPORTER_OTLP_ENDPOINT gets
/// "/v1/traces" appended, OTEL_EXPORTER_OTLP_TRACES_ENDPOINT is taken as it
/// is; the defaults are http://localhost:4318/v1/traces and
/// http://localhost:4317. A gRPC endpoint without scheme is https unless
/// OTEL_EXPORTER_OTLP_INSECURE is "true". Compression "gzip" or "none";
/// anything else, or a bad timeout, is an error.
Result<OTLPConfig> OTLPConfigFromEnv(OTLPProtocol protocol,
                                     const std::function<std::string(const std::string&)>& getenv);

/// `data` in the gzip format.
Result<std::string> Gzip(std::string_view data);

/// An exporter that sends to an OTLP receiver.
Result<std::unique_ptr<Exporter>> NewOTLPExporter(OTLPConfig config);

/// An exporter that writes each span as one line of JSON to `out`.
std::unique_ptr<Exporter> NewConsoleExporter(std::ostream& out);

/// The JSON object the console exporter writes for `span`.
Value SpanJSON(const SpanData& span, const Resource& resource);

}  // namespace korvatine::trace
