#include "pkg/core/telemetry/telemetry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/telemetry/testing.hpp"

namespace korvatine::core::telemetry {
namespace {

TEST(Telemetry, SanitizeMasksUserInformation) {
  EXPECT_EQ(SanitizeError(Error("get https://user:pw@example.com/x: 401")), "get https://****:****@example.com/x: 401");
  EXPECT_EQ(SanitizeError(Error("clone http://tok@h/r and https://a:b@c/d")),
            "clone http://****:****@h/r and https://****:****@c/d");
  EXPECT_EQ(SanitizeError(Error("get https://example.com/x: 404")), "get https://example.com/x: 404");
  EXPECT_EQ(SanitizeError(Error("pull Oci://u:p@reg/x, push SSH://git:pw@h/r, Ftp://a:b@c")),
            "pull Oci://****:****@reg/x, push SSH://****:****@h/r, Ftp://****:****@c");
}

TEST(Telemetry, SpanTextsAreMasked) {
  testing::RecordingTracer tracer;
  auto span = tracer.Start("korvatine.resource", nullptr);
  span->SetAttribute("url", "http://alice:pw@h/x.yaml");
  span->SetAttribute("list", Value::parse(R"({"a":["GIT://t@h/r", 1]})"));
  span->AddEvent("failed", {{"error", "get https://u:p@h: 404"}});
  span->RecordError("read HTTP://a:b@c");
  span->SetStatusError("file ftp://x:y@z");
  auto r = tracer.find("korvatine.resource");
  EXPECT_EQ(*r->attribute("url"), "http://****:****@h/x.yaml");
  EXPECT_EQ(*r->attribute("list"), Value::parse(R"({"a":["GIT://****:****@h/r", 1]})"));
  EXPECT_EQ(r->events[0].attributes, (Attributes{{"error", "get https://****:****@h: 404"}}));
  EXPECT_EQ(r->errors, std::vector<std::string>{"read HTTP://****:****@c"});
  EXPECT_EQ(r->status, "file ftp://****:****@z");
}

TEST(Telemetry, RecordingSpanKeepsEventsWithTheirAttributesInOrder) {
  testing::RecordingTracer tracer;
  auto parent = tracer.Start("korvatine.run", nullptr);
  auto span = tracer.Start("korvatine.pipeline", parent);
  span->AddEvent("target.changed", {});
  span->AddEvent("pipeline.failed", {{"pipeline.name", "deps"}, {"error", "boom"}, {"attempt", 2}});
  RecordSpanError(*span, Error("clone https://u:p@h/r: 403"));

  auto recorded = tracer.find("korvatine.pipeline");
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ(recorded->parent, parent);
  ASSERT_EQ(recorded->eventNames(), (std::vector<std::string>{"target.changed", "pipeline.failed"}));
  EXPECT_TRUE(recorded->events[0].attributes.empty());
  EXPECT_EQ(recorded->events[1].attributes,
            (Attributes{{"pipeline.name", "deps"}, {"error", "boom"}, {"attempt", 2}}));
  EXPECT_EQ(recorded->errors, std::vector<std::string>{"clone https://****:****@h/r: 403"});
  EXPECT_EQ(recorded->status, "clone https://****:****@h/r: 403");
  EXPECT_TRUE(tracer.find("korvatine.run")->events.empty());
}

TEST(Telemetry, NoopSpanIgnoresEvents) {
  SetTracerProvider(nullptr);
  auto span = Tracer().Start("korvatine.run", nullptr);
  ASSERT_NE(span, nullptr);
  span->AddEvent("pipeline.failed", {{"pipeline.name", "deps"}, {"error", "boom"}});
  span->SetAttribute("korvatine.dry_run", true);
  span->End();
}

TEST(Telemetry, ExporterChoice) {
  log::ScopedLogCapture out(log::LevelInfo);
  unsetenv("OTEL_TRACES_EXPORTER");
  unsetenv("OTEL_EXPORTER_OTLP_ENDPOINT");
  unsetenv("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT");
  EXPECT_EQ(ChooseExporter(), "");
  setenv("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http://127.0.0.1:4317", 1);
  EXPECT_EQ(ChooseExporter(), "otlp");
  setenv("OTEL_TRACES_EXPORTER", "OTLP", 1);
  EXPECT_EQ(ChooseExporter(), "");
  EXPECT_EQ(out.str(), "WARNING: telemetry: unknown OTEL_TRACES_EXPORTER=\"OTLP\", tracing disabled\n");
  setenv("OTEL_TRACES_EXPORTER", "stdout", 1);
  EXPECT_EQ(ChooseExporter(), "console");
  unsetenv("OTEL_TRACES_EXPORTER");
  unsetenv("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT");
}

}  // namespace
}  // namespace korvatine::core::telemetry
