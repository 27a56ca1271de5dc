#include "pkg/core/telemetry/sdk.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>

#include "lib/http/testing.hpp"
#include "lib/io/writer.hpp"
#include "lib/secrets/secrets.hpp"
#include "lib/trace/testing.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::telemetry {
namespace {

class SDKInit : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"OTEL_TRACES_EXPORTER", "OTEL_EXPORTER_OTLP_ENDPOINT", "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT",
                          "OTEL_EXPORTER_OTLP_COMPRESSION", "OTEL_EXPORTER_OTLP_HEADERS"})
      unsetenv(v);
    log::SetConsoleForTesting(&out, false);
  }
  void TearDown() override {
    SetUp();
    log::SetConsoleForTesting(nullptr, false);
    SetTracerProvider(nullptr);
  }
  // Points the process tracer's exporter at a collector on 127.0.0.1 that
  // keeps each request it receives in `got`.
  void exportToCollector() {
    collector.server().Post("/v1/traces", [this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu);
      got.push_back(trace::testing::decodeRequest(req.body));
    });
    collector.Start();
    setenv("OTEL_TRACES_EXPORTER", "otlphttp", 1);
    setenv("OTEL_EXPORTER_OTLP_ENDPOINT", collector.URL("").c_str(), 1);
  }
  io::StringWriter out;
  std::mutex mu;
  std::vector<trace::testing::Decoded> got;
  // Last, so that it stops before what its handler writes to goes.
  http::testing::TestServer collector;
};

TEST_F(SDKInit, SpansOfTheProcessTracerReachTheCollectorAtShutdown) {
  exportToCollector();
  auto shutdown = Init("korvatine", "1.2.3");
  auto root = Tracer().Start("korvatine", nullptr);
  auto child = Tracer().Start("korvatine.run", root);
  RecordSpanError(*child, Error("clone https://u:p@h/r failed"));
  child->AddEvent("pipeline.failed", {{"pipeline.name", "demo"}, {"error", "pull OCI://u:p@reg/x"}});
  child->SetAttribute("korvatine.target.files", Value::array({"SSH://git:pw@h/r"}));
  child->End();
  // A registered secret (a decrypted value, a token from the environment) is
  // masked in names and attributes alike.
  secrets::Register("reg1stered-s3cret");
  auto named = Tracer().Start("pipeline reg1stered-s3cret", root);
  named->SetAttribute("url.full", "https://h/x?k=reg1stered-s3cret");
  named->End();
  root->End();
  ASSERT_TRUE(shutdown());
  std::lock_guard lock(mu);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].attr("service.name"), "korvatine");
  EXPECT_EQ(got[0].attr("service.version"), "1.2.3");
  const auto* run = got[0].span("korvatine.run");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->parentID, got[0].span("korvatine")->spanID);
  EXPECT_EQ(run->statusCode, 2u);
  EXPECT_EQ(run->statusMessage, "clone https://****:****@h/r failed");
  ASSERT_EQ(run->events.size(), 2u);
  EXPECT_EQ(run->events[0].second, (trace::testing::AttrMap{{"exception.message", "clone https://****:****@h/r failed"}}));
  EXPECT_EQ(run->events[1], (std::pair<std::string, trace::testing::AttrMap>{
                                "pipeline.failed", {{"pipeline.name", "demo"}, {"error", "pull OCI://****:****@reg/x"}}}));
  EXPECT_EQ(run->attributes, (trace::testing::AttrMap{{"korvatine.target.files", "[SSH://****:****@h/r]"}}));
  const auto* masked = got[0].span("pipeline ****");
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->attributes, (trace::testing::AttrMap{{"url.full", "https://h/x?k=****"}}));
  EXPECT_EQ(out.str(), "");
}

// A span started without a parent has the thread's innermost open one as
// parent, but none while the open ones are set aside.
TEST_F(SDKInit, OpenSpansSetAsideGiveNoParent) {
  exportToCollector();
  auto shutdown = Init("korvatine", "1.2.3");
  auto root = Tracer().Start("korvatine", nullptr);
  WithoutOpenSpans([] { Tracer().Start("aside", nullptr)->End(); });
  Tracer().Start("nested", nullptr)->End();
  root->End();
  ASSERT_TRUE(shutdown());
  std::lock_guard lock(mu);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].span("aside") && got[0].span("nested"));
  EXPECT_TRUE(got[0].span("aside")->parentID.empty());
  EXPECT_EQ(got[0].span("nested")->parentID, got[0].span("korvatine")->spanID);
}

TEST_F(SDKInit, AnExporterThatCannotBeMadeLeavesTracingOff) {
  setenv("OTEL_TRACES_EXPORTER", "otlphttp", 1);
  setenv("OTEL_EXPORTER_OTLP_COMPRESSION", "zstd", 1);
  auto shutdown = Init("korvatine", "1");
  EXPECT_EQ(out.str(),
            "WARNING: telemetry: failed to create span exporter (OTEL_TRACES_EXPORTER=\"otlphttp\"), tracing disabled: "
            "unsupported OTLP compression \"zstd\"\n");
  EXPECT_TRUE(shutdown());
  out.clear();
  unsetenv("OTEL_TRACES_EXPORTER");
  setenv("OTEL_EXPORTER_OTLP_HEADERS", "secret-without-equals", 1);
  setenv("OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:1", 1);
  (void)Init("korvatine", "1");
  EXPECT_EQ(out.str(),
            "WARNING: telemetry: failed to create span exporter (OTEL_TRACES_EXPORTER=\"\"), tracing disabled: "
            "invalid OTLP header: missing \"=\"\n");
}

}  // namespace
}  // namespace korvatine::core::telemetry
