#include "pkg/core/telemetry/sdk.hpp"

#include <cstdlib>
#include <iostream>

#include "lib/trace/otlp.hpp"

namespace korvatine::core::telemetry {

namespace {

class SDKSpan : public Span {
 public:
  explicit SDKSpan(std::shared_ptr<trace::Span> span) : span_(std::move(span)) {}
  void SetAttribute(const std::string& key, const Value& value) override { span_->SetAttribute(key, value); }
  void AddEvent(const std::string& name, const Attributes& attributes) override { span_->AddEvent(name, attributes); }
  void RecordError(const std::string& text) override { span_->RecordError(text); }
  void SetStatusError(const std::string& description) override {
    span_->SetStatus(trace::StatusCode::Error, description);
  }
  void End() override { span_->End(); }
  const trace::Span& sdk() const { return *span_; }

 private:
  std::shared_ptr<trace::Span> span_;
};

class SDKProvider : public TracerProvider {
 public:
  explicit SDKProvider(std::shared_ptr<trace::TracerProvider> sdk) : sdk_(std::move(sdk)) {}
  std::shared_ptr<Span> Start(const std::string& name, const std::shared_ptr<Span>& parent) override {
    const auto* p = dynamic_cast<const SDKSpan*>(parent.get());
    auto span = sdk_->Start("korvatine", name, p ? &p->sdk() : nullptr);
    if (name.rfind("HTTP ", 0) == 0) span->SetKind(trace::SpanKind::Client);
    return std::make_shared<SDKSpan>(std::move(span));
  }

 private:
  std::shared_ptr<trace::TracerProvider> sdk_;
};

std::string getenvText(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

}  // namespace

std::shared_ptr<TracerProvider> NewSDKProvider(std::shared_ptr<trace::TracerProvider> sdk) {
  return std::make_shared<SDKProvider>(std::move(sdk));
}

Result<std::unique_ptr<trace::Exporter>> buildExporter(const std::string& exporter) {
  if (exporter == "console") return trace::NewConsoleExporter(std::cout);
  auto protocol = exporter == "otlp" ? trace::OTLPProtocol::GRPC : trace::OTLPProtocol::HTTPProtobuf;
  auto config = trace::OTLPConfigFromEnv(protocol, getenvText);
  if (!config) return fail(config.error());
  return trace::NewOTLPExporter(std::move(*config));
}

}  // namespace korvatine::core::telemetry
