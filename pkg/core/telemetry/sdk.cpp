#include "pkg/core/telemetry/sdk.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>
#include <vector>

#include "lib/io/writer.hpp"
#include "lib/redact/redact.hpp"
#include "lib/trace/otlp.hpp"

namespace korvatine::core::telemetry {

namespace {

// Every text that leaves for an exporter, user information of addresses
// (any scheme, any case) and registered secrets masked.
std::string maskedText(std::string_view text) { return redact::Text(text); }

Value masked(const Value& v) {
  if (v.is_string()) return maskedText(v.get_ref<const std::string&>());
  if (!v.is_structured()) return v;
  Value out = v;
  for (auto& item : out) item = masked(item);
  return out;
}

// A span of the run recorded by the SDK. The span interface routes its
// public calls either to these public members or, where it masks texts
// itself first, to the lower-case hooks: both lead to the same place.
class SDKSpan : public Span {
 public:
  explicit SDKSpan(std::shared_ptr<trace::Span> span) : span_(std::move(span)) {}
  void SetAttribute(const std::string& key, const Value& value) { setAttribute(key, value); }
  void AddEvent(const std::string& name, const Attributes& attributes) { addEvent(name, attributes); }
  void RecordError(const std::string& text) { recordError(text); }
  void SetStatusError(const std::string& description) { setStatusError(description); }
  void setAttribute(const std::string& key, const Value& value) { span_->SetAttribute(key, masked(value)); }
  void addEvent(const std::string& name, const Attributes& attributes) {
    Attributes m;
    for (const auto& [k, v] : attributes) m.emplace_back(k, masked(v));
    span_->AddEvent(maskedText(name), std::move(m));
  }
  void recordError(const std::string& text) { span_->RecordError(maskedText(text)); }
  void setStatusError(const std::string& description) {
    span_->SetStatus(trace::StatusCode::Error, maskedText(description));
  }
  void End() {
    ended_ = true;
    span_->End();
  }
  bool ended() const { return ended_; }
  const trace::Span& sdk() const { return *span_; }

 private:
  std::shared_ptr<trace::Span> span_;
  std::atomic<bool> ended_{false};
};

// The spans started on this thread and not ended yet, innermost last: a span
// started without a parent (an HTTP request deep inside a resource) becomes
// a child of the innermost one, so requests show up under the resource that
// sent them. Weak: a span ended or dropped elsewhere is skipped.
thread_local std::vector<std::weak_ptr<SDKSpan>> openSpans;

std::shared_ptr<SDKSpan> innermostOpenSpan() {
  while (!openSpans.empty()) {
    auto s = openSpans.back().lock();
    if (s && !s->ended()) return s;
    openSpans.pop_back();
  }
  return nullptr;
}

class SDKProvider : public TracerProvider {
 public:
  explicit SDKProvider(std::shared_ptr<trace::TracerProvider> sdk) : sdk_(std::move(sdk)) {}
  std::shared_ptr<Span> Start(const std::string& name, const std::shared_ptr<Span>& parent) override {
    std::shared_ptr<const SDKSpan> p = std::dynamic_pointer_cast<const SDKSpan>(parent);
    if (!parent) p = innermostOpenSpan();
    auto span = sdk_->Start("korvatine", maskedText(name), p ? &p->sdk() : nullptr);
    if (name.rfind("HTTP ", 0) == 0) span->SetKind(trace::SpanKind::Client);
    auto s = std::make_shared<SDKSpan>(std::move(span));
    std::erase_if(openSpans, [](const std::weak_ptr<SDKSpan>& w) {
      auto l = w.lock();
      return !l || l->ended();
    });
    openSpans.push_back(s);
    return s;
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
  if (exporter == "console") return trace::NewConsoleExporter(io::Stdout());
  auto protocol = exporter == "otlp" ? trace::OTLPProtocol::GRPC : trace::OTLPProtocol::HTTPProtobuf;
  auto config = trace::OTLPConfigFromEnv(protocol, getenvText);
  if (!config) return fail(config.error());
  return trace::NewOTLPExporter(std::move(*config));
}

void WithoutOpenSpans(const std::function<void()>& work) {
  struct Aside {
    std::vector<std::weak_ptr<SDKSpan>> saved = std::exchange(openSpans, {});
    ~Aside() { openSpans = std::move(saved); }
  } aside;
  work();
}

}  // namespace korvatine::core::telemetry
