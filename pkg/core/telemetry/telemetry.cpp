#include "pkg/core/telemetry/telemetry.hpp"

#include <cstdlib>
#include <mutex>

#include "lib/redact/redact.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/telemetry/sdk.hpp"

namespace korvatine::core::telemetry {

namespace {
class NoopProvider : public TracerProvider {
 public:
  std::shared_ptr<Span> Start(const std::string&, const std::shared_ptr<Span>&) override {
    static auto span = std::make_shared<Span>();
    return span;
  }
};

std::mutex providerMu;
std::shared_ptr<TracerProvider>& provider() {
  static std::shared_ptr<TracerProvider> p = std::make_shared<NoopProvider>();
  return p;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

std::string ChooseExporter() {
  std::string v = env("OTEL_TRACES_EXPORTER");
  if (v.empty() && (!env("OTEL_EXPORTER_OTLP_ENDPOINT").empty() || !env("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT").empty()))
    v = "otlp";
  if (v.empty()) return "";
  if (v == "otlp" || v == "otlphttp") return v;
  if (v == "stdout" || v == "console") return "console";
  log::Warningf("telemetry: unknown OTEL_TRACES_EXPORTER=%q, tracing disabled", v);
  return "";
}

std::function<Status()> Init(const std::string& serviceName, const std::string& serviceVersion) {
  auto noopShutdown = [] { return Status{}; };
  std::string exporter = ChooseExporter();
  if (exporter.empty()) return noopShutdown;
  auto made = buildExporter(exporter);
  if (!made) {
    log::Warningf("telemetry: failed to create span exporter (OTEL_TRACES_EXPORTER=%q), tracing disabled: %v",
                  env("OTEL_TRACES_EXPORTER"), SanitizeError(made.error()));
    return noopShutdown;
  }
  std::string partial;
  auto resource = trace::NewServiceResource(serviceName, serviceVersion, &partial);
  if (!partial.empty()) log::Warningf("telemetry: partial resource created: %v", SanitizeError(Error(partial)));
  auto sdk = trace::TracerProvider::New(std::move(*made), std::move(resource));
  SetTracerProvider(NewSDKProvider(sdk));
  return [sdk] { return sdk->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5)); };
}

TracerProvider& Tracer() {
  std::lock_guard<std::mutex> lock(providerMu);
  return *provider();
}

void SetTracerProvider(std::shared_ptr<TracerProvider> p) {
  std::lock_guard<std::mutex> lock(providerMu);
  provider() = p ? std::move(p) : std::make_shared<NoopProvider>();
}

std::string SanitizeError(const Error& err) { return redact::Text(err.message()); }

namespace {
Value maskValue(const Value& v) {
  if (v.is_string()) return redact::Text(v.get_ref<const std::string&>());
  if (!v.is_structured()) return v;
  Value out = v;
  for (auto& item : out) item = maskValue(item);
  return out;
}
}  // namespace

void Span::SetAttribute(const std::string& key, const Value& value) { setAttribute(key, maskValue(value)); }

void Span::AddEvent(const std::string& name, const Attributes& attributes) {
  Attributes masked;
  masked.reserve(attributes.size());
  for (const auto& [k, v] : attributes) masked.emplace_back(k, maskValue(v));
  addEvent(redact::Text(name), masked);
}

void Span::RecordError(const std::string& text) { recordError(redact::Text(text)); }

void Span::SetStatusError(const std::string& description) {
  setStatusError(redact::Text(description));
}

void RecordSpanError(Span& span, const Error& err) {
  std::string text = SanitizeError(err);
  span.RecordError(text);
  span.SetStatusError(text);
}

}  // namespace korvatine::core::telemetry
