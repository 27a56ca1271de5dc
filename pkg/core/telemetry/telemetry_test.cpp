#include "pkg/core/telemetry/telemetry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "pkg/core/log/log.hpp"

namespace korvatine::core::telemetry {
namespace {

TEST(Telemetry, SanitizeMasksUserInformation) {
  EXPECT_EQ(SanitizeError(Error("get https://user:pw@example.com/x: 401")), "get https://****:****@example.com/x: 401");
  EXPECT_EQ(SanitizeError(Error("clone http://tok@h/r and https://a:b@c/d")),
            "clone http://****:****@h/r and https://****:****@c/d");
  EXPECT_EQ(SanitizeError(Error("get https://example.com/x: 404")), "get https://example.com/x: 404");
}

TEST(Telemetry, ExporterChoice) {
  io::StringWriter out;
  log::SetConsoleForTesting(&out, false);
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
  log::SetConsoleForTesting(nullptr, false);
}

}  // namespace
}  // namespace korvatine::core::telemetry
