// Trace export of a run through the built program: OTLP over HTTP to a
// loopback collector, OTLP over gRPC chosen by the endpoint alone, the
// console exporter, and an unknown exporter name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "e2e/harness.hpp"
#include "lib/http/testing.hpp"
#include "lib/trace/testing.hpp"

namespace korvatine::e2e {
namespace {

using trace::testing::Decoded;
using trace::testing::decodeRequest;

// The map is a by-value copy, so adding the entry leaves the caller's map alone, and the
// assignment overrides a value the caller gave under the same key.
std::map<std::string, std::string> envWith(std::map<std::string, std::string> extra) {
  extra["KORVATINE_DISABLE_VERSION_CHECK"] = "1";
  return extra;
}

std::string attr(const trace::testing::DecodedSpan& s, const std::string& key) {
  for (const auto& [k, v] : s.attributes)
    if (k == key) return v;
  return "<none>";
}

// Merges the spans of all requests first, because one run may export its spans in several batches,
// then checks parent links by span ID: prepare under the root, pipeline under run, resource under
// pipeline. An ASSERT failing in here leaves this helper only, not the calling test.
void expectRunSpans(const std::vector<Decoded>& requests) {
  std::vector<trace::testing::DecodedSpan> spans;
  for (const auto& d : requests) {
    EXPECT_EQ(d.attr("service.name"), "korvatine");
    EXPECT_EQ(d.schemaURL, "https://opentelemetry.io/schemas/1.26.0");
    spans.insert(spans.end(), d.spans.begin(), d.spans.end());
  }
  // The pointers refer to elements of `spans`, which must not grow from here on. emplace keeps the
  // first span of a name, so later spans with that name are covered by the trace ID loop alone.
  std::map<std::string, const trace::testing::DecodedSpan*> byName;
  for (const auto& s : spans) byName.emplace(s.name, &s);
  // These assertions guard the lookups below: operator[] on a missing name would insert a null
  // pointer, which would then be dereferenced.
  for (const char* name : {"korvatine", "korvatine.prepare", "korvatine.run", "korvatine.pipeline", "korvatine.resource"})
    ASSERT_TRUE(byName.count(name)) << name;
  EXPECT_EQ(attr(*byName["korvatine"], "korvatine.command"), "pipeline/diff");
  EXPECT_EQ(byName["korvatine.prepare"]->parentID, byName["korvatine"]->spanID);
  EXPECT_EQ(byName["korvatine.pipeline"]->parentID, byName["korvatine.run"]->spanID);
  EXPECT_EQ(byName["korvatine.resource"]->parentID, byName["korvatine.pipeline"]->spanID);
  EXPECT_EQ(attr(*byName["korvatine.pipeline"], "korvatine.pipeline.name"), "demo");
  EXPECT_EQ(attr(*byName["korvatine.resource"], "korvatine.resource.id"), "source#version");
  for (const auto& s : spans) EXPECT_EQ(s.traceID, byName["korvatine"]->traceID) << s.name;
}

TEST(TraceExport, OTLPOverHTTPReachesTheCollector) {
  http::testing::TestServer collector;
  std::mutex mu;
  std::vector<Decoded> requests;
  std::string secretHeader;
  // The handler runs on a server thread while the test body waits for the program, hence the mutex
  // around both the request list and the header.
  collector.server().Post("/collect/traces", [&](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu);
    requests.push_back(decodeRequest(req.body));
    secretHeader = req.get_header_value("X-Api-Key");
  });
  collector.Start();
  Scratch s;
  s.write("demo.yaml", kDemoPipeline);
  // The traces-specific endpoint is used with its path as given, so posts arrive at
  // /collect/traces. The header is configured in lower case and read back as X-Api-Key, as header
  // names ignore case. With --debug, the search for the header's value at the end covers debug
  // output too.
  auto r = s.korvatine({"pipeline", "diff", "--config", "demo.yaml", "--debug"},
                       envWith({{"OTEL_TRACES_EXPORTER", "otlphttp"},
                                {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", collector.URL("/collect/traces")},
                                {"OTEL_EXPORTER_OTLP_HEADERS", "x-api-key=hush1"}}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::lock_guard lock(mu);
  ASSERT_FALSE(requests.empty());
  expectRunSpans(requests);
  EXPECT_EQ(secretHeader, "hush1");
  EXPECT_FALSE(contains(r.out + r.err, "hush1"));
}

TEST(TraceExport, HTTPRequestsAreChildrenOfTheirResource) {
  http::testing::TestServer collector;
  std::mutex mu;
  std::vector<Decoded> requests;
  // One server plays both parts here: it collects the traces and also serves the version that the
  // pipeline's http source fetches.
  collector.server().Post("/v1/traces", [&](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu);
    requests.push_back(decodeRequest(req.body));
  });
  collector.server().Get("/version", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("1.2.3", "text/plain");
  });
  collector.Start();
  Scratch s;
  s.write("remote.yaml", "name: remote\nsources:\n  v:\n    kind: http\n    spec:\n      url: " +
                             collector.URL("/version") + "\n");
  auto r = s.korvatine({"pipeline", "diff", "--config", "remote.yaml"},
                       envWith({{"OTEL_TRACES_EXPORTER", "otlphttp"}, {"OTEL_EXPORTER_OTLP_ENDPOINT", collector.URL("")}}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::lock_guard lock(mu);
  std::vector<trace::testing::DecodedSpan> spans;
  for (const auto& d : requests) spans.insert(spans.end(), d.spans.begin(), d.spans.end());
  const trace::testing::DecodedSpan *get = nullptr, *resource = nullptr;
  for (const auto& sp : spans) {
    if (sp.name == "HTTP GET") get = &sp;
    if (sp.name == "korvatine.resource") resource = &sp;
  }
  // Both pointers stay null when no span has the name, so this must stop the test before they are
  // dereferenced.
  ASSERT_TRUE(get && resource);
  EXPECT_EQ(get->parentID, resource->spanID);
  EXPECT_EQ(get->kind, 3u);  // client
  EXPECT_EQ(attr(*get, "url.full"), collector.URL("/version"));
  EXPECT_EQ(attr(*get, "http.response.status_code"), "200");
}

// OTEL_TRACES_EXPORTER is not passed here; the endpoint is the only telemetry setting the test
// adds.
TEST(TraceExport, TheEndpointAloneSelectsGRPC) {
  if (!trace::testing::HaveGRPC()) GTEST_SKIP() << "python3-grpcio is not installed";
  Scratch s;
  s.write("demo.yaml", kDemoPipeline);
  std::string out = s.dir() + "/grpc-requests";
  // Declared outside the block so that the result outlives the collector, which is destroyed at
  // the closing brace, before its output file is read.
  RunResult r;
  {
    trace::testing::GRPCCollector collector(out);
    ASSERT_GT(collector.port(), 0);
    r = s.korvatine({"pipeline", "diff", "--config", "demo.yaml"},
                    envWith({{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:" + std::to_string(collector.port())}}));
  }
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::ifstream in(out);
  std::vector<Decoded> requests;
  // Each line holds one request in hex, so newline bytes inside the binary message cannot split
  // it.
  for (std::string line; std::getline(in, line);) requests.push_back(decodeRequest(trace::testing::FromHex(line)));
  ASSERT_FALSE(requests.empty());
  expectRunSpans(requests);
}

TEST(TraceExport, ConsolePrintsOneObjectPerSpanAndUnknownNamesWarn) {
  Scratch s;
  s.write("demo.yaml", kDemoPipeline);
  auto r = s.korvatine({"pipeline", "diff", "--config", "demo.yaml"}, envWith({{"OTEL_TRACES_EXPORTER", "console"}}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::set<std::string> names;
  std::istringstream lines(r.out);
  // The spans share standard output with the program's ordinary messages. Only lines that begin
  // with the "Name" key are parsed, so that key has to come first in each object.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("{\"Name\":")) names.insert(Value::parse(line)["Name"].get<std::string>());
  for (const char* name : {"korvatine", "korvatine.prepare", "korvatine.run", "korvatine.pipeline", "korvatine.resource"})
    EXPECT_TRUE(names.count(name)) << name << "\n" << r.out;

  // The upper-case name is not recognised. That costs the run its traces but not its success: the
  // status stays 0 and a warning names the value.
  r = s.korvatine({"pipeline", "diff", "--config", "demo.yaml"}, envWith({{"OTEL_TRACES_EXPORTER", "OTLP"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out + r.err, "telemetry: unknown OTEL_TRACES_EXPORTER=\"OTLP\", tracing disabled")) << r.out;
  EXPECT_FALSE(contains(r.out, "{\"Name\":"));
}

}  // namespace
}  // namespace korvatine::e2e
