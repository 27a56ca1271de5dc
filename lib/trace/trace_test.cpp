#include "lib/trace/trace.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "lib/http/redirectprobe.hpp"
#include "lib/http/testing.hpp"
#include "lib/trace/otlp.hpp"
#include "lib/trace/protobuf.hpp"
#include "lib/trace/testing.hpp"

namespace korvatine::trace {
namespace {

using namespace std::chrono_literals;
namespace pb = protobuf;

using namespace testing;

// An exporter that keeps what it is given.
struct MemoryExporter : Exporter {
  std::shared_ptr<std::vector<std::vector<SpanData>>> batches = std::make_shared<std::vector<std::vector<SpanData>>>();
  std::shared_ptr<std::atomic<bool>> shut = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  Status Export(const std::vector<SpanData>& spans, const Resource&, std::chrono::steady_clock::time_point) override {
    std::lock_guard lock(*mu);
    batches->push_back(spans);
    return {};
  }
  Status Shutdown() override {
    *shut = true;
    return {};
  }
};

std::vector<SpanData> sampleSpans() {
  auto exp = std::make_unique<MemoryExporter>();
  auto batches = exp->batches;
  auto p = TracerProvider::New(std::move(exp), NewServiceResource("korvatine", "1.2.3"));
  auto root = p->Start("korvatine", "korvatine");
  root->SetAttribute("korvatine.command", "pipeline/diff");
  auto child = p->Start("korvatine", "korvatine.resource", root.get());
  child->SetAttribute("korvatine.target.changed", true);
  child->SetAttribute("korvatine.pipeline.sources_count", 3);
  child->SetAttribute("korvatine.target.files", Value::array({"a.yaml", "b.yaml"}));
  child->AddEvent("target.changed");
  child->RecordError("boom");
  child->SetStatus(StatusCode::Error, "target reported failure");
  child->End();
  root->End();
  EXPECT_TRUE(p->Shutdown(std::chrono::steady_clock::now() + 5s));
  std::vector<SpanData> all;
  for (auto& b : *batches) all.insert(all.end(), b.begin(), b.end());
  return all;
}

// ------------------------------------------------ the wire format

TEST(Protobuf, WriterAndReaderAgree) {
  pb::Writer w;
  w.Varint(1, 300);
  w.Fixed64(7, 0x0102030405060708ULL);
  w.Bytes(5, "name");
  w.Double(4, 1.5);
  w.Varint(3, static_cast<std::uint64_t>(-2));
  auto f = fields(w.data());
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].value, 300u);
  EXPECT_EQ(f[1].type, pb::kFixed64);
  EXPECT_EQ(f[1].value, 0x0102030405060708ULL);
  EXPECT_EQ(f[2].bytes, "name");
  EXPECT_EQ(f[3].AsDouble(), 1.5);
  EXPECT_EQ(static_cast<std::int64_t>(f[4].value), -2);
}

TEST(Protobuf, MalformedMessagesAreErrors) {
  for (std::string bad : {std::string("\x08", 1), std::string("\x0a\x05" "ab", 4), std::string("\x00\x01", 2),
                          std::string("\x0b", 1), std::string("\x09\x01\x02", 3),
                          std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 11)}) {
    EXPECT_FALSE(pb::Parse(bad).has_value()) << hex(bad);
  }
  EXPECT_EQ(pb::DecodeRaw(std::string("\x0a\x05" "ab", 4)), "");
}

TEST(Protobuf, DecodeRawShowsNestedMessages) {
  pb::Writer inner;
  inner.Bytes(1, "k\"");
  inner.Varint(2, 7);
  pb::Writer outer;
  outer.Bytes(1, inner.data());
  outer.Bytes(2, "\x01");
  EXPECT_EQ(pb::DecodeRaw(outer.data()), "1 {\n  1: \"k\\\"\"\n  2: 7\n}\n2: \"\\001\"\n");
}

// ------------------------------------------------ SDK

TEST(TraceSDK, SpansCarryParentsAttributesEventsAndStatus) {
  auto spans = sampleSpans();
  ASSERT_EQ(spans.size(), 2u);
  const auto& child = spans[0];
  const auto& root = spans[1];
  EXPECT_EQ(root.name, "korvatine");
  EXPECT_FALSE(root.HasParent());
  EXPECT_EQ(child.traceID, root.traceID);
  EXPECT_EQ(child.parentSpanID, root.spanID);
  EXPECT_NE(child.spanID, root.spanID);
  EXPECT_LE(child.startUnixNano, child.endUnixNano);
  ASSERT_EQ(child.events.size(), 2u);
  EXPECT_EQ(child.events[1].name, "exception");
  EXPECT_EQ(child.events[1].attributes, (Attributes{{"exception.message", "boom"}}));
  EXPECT_EQ(child.status, StatusCode::Error);
  EXPECT_EQ(child.statusDescription, "target reported failure");
}

TEST(TraceSDK, StatusOkIsFinalAndEndedSpansIgnoreChanges) {
  auto exp = std::make_unique<MemoryExporter>();
  auto batches = exp->batches;
  auto p = TracerProvider::New(std::move(exp), Resource{});
  auto s = p->Start("t", "s");
  s->SetStatus(StatusCode::Error, "first");
  s->SetStatus(StatusCode::Error, "second");
  s->SetStatus(StatusCode::Unset);
  auto o = p->Start("t", "o");
  o->SetStatus(StatusCode::Ok, "ignored");
  o->SetStatus(StatusCode::Error, "late");
  s->End();
  s->SetAttribute("after", 1);
  s->End();
  o->End();
  ASSERT_TRUE(p->Shutdown(std::chrono::steady_clock::now() + 5s));
  ASSERT_EQ(batches->size(), 1u);
  auto& b = batches->front();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].statusDescription, "second");
  EXPECT_TRUE(b[0].attributes.empty());
  EXPECT_EQ(b[1].status, StatusCode::Ok);
  EXPECT_EQ(b[1].statusDescription, "");
}

TEST(TraceSDK, FullBatchesLeaveBeforeShutdownAndShutdownFlushesTheRest) {
  auto exp = std::make_unique<MemoryExporter>();
  auto batches = exp->batches;
  auto mu = exp->mu;
  auto shut = exp->shut;
  BatchOptions o;
  o.maxExportBatchSize = 2;
  o.maxQueueSize = 4;
  o.scheduleDelay = 1h;
  auto p = TracerProvider::New(std::move(exp), Resource{}, o);
  p->Start("t", "a")->End();
  p->Start("t", "b")->End();
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(*mu);
      if (!batches->empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard lock(*mu);
    ASSERT_EQ(batches->size(), 1u);
  }
  p->Start("t", "c")->End();
  ASSERT_TRUE(p->Shutdown(std::chrono::steady_clock::now() + 5s));
  EXPECT_TRUE(*shut);
  ASSERT_EQ(batches->size(), 2u);
  EXPECT_EQ((*batches)[1][0].name, "c");
  p->Start("t", "dropped")->End();
  EXPECT_EQ(batches->size(), 2u);
  EXPECT_FALSE(p->Shutdown(std::chrono::steady_clock::now() + 1s));
}

TEST(TraceSDK, ServiceResourceMergesTheEnvironment) {
  setenv("OTEL_RESOURCE_ATTRIBUTES", "deployment.environment=ci,service.name=other,team=a%20b,broken", 1);
  setenv("OTEL_SERVICE_NAME", "fromenv", 1);
  std::string partial;
  auto r = NewServiceResource("korvatine", "1.2.3", &partial);
  unsetenv("OTEL_RESOURCE_ATTRIBUTES");
  unsetenv("OTEL_SERVICE_NAME");
  EXPECT_EQ(r.schemaURL, "https://opentelemetry.io/schemas/1.26.0");
  EXPECT_EQ(*r.Get("service.name"), "korvatine");
  EXPECT_EQ(*r.Get("service.version"), "1.2.3");
  EXPECT_EQ(*r.Get("deployment.environment"), "ci");
  EXPECT_EQ(*r.Get("team"), "a b");
  EXPECT_EQ(partial, "invalid resource attribute \"broken\"");
}

// ------------------------------------------------ OTLP encoding and configuration

TEST(OTLP, ExportRequestDecodes) {
  auto spans = sampleSpans();
  auto msg = EncodeExportRequest(spans, NewServiceResource("korvatine", "1.2.3"));
  auto d = decodeRequest(msg);
  EXPECT_EQ(d.schemaURL, "https://opentelemetry.io/schemas/1.26.0");
  EXPECT_EQ(d.attr("service.name"), "korvatine");
  EXPECT_EQ(d.attr("service.version"), "1.2.3");
  ASSERT_EQ(d.spans.size(), 2u);
  const auto* root = d.span("korvatine");
  const auto* child = d.span("korvatine.resource");
  ASSERT_TRUE(root && child);
  EXPECT_EQ(root->scope, "korvatine");
  EXPECT_EQ(root->attributes, (AttrMap{{"korvatine.command", "pipeline/diff"}}));
  EXPECT_EQ(root->parentID, "");
  EXPECT_EQ(child->parentID, root->spanID);
  EXPECT_EQ(child->traceID, root->traceID);
  EXPECT_EQ(child->traceID.size(), 32u);
  EXPECT_EQ(child->kind, 1u);
  EXPECT_EQ(child->attributes, (AttrMap{{"korvatine.target.changed", "true"},
                                        {"korvatine.pipeline.sources_count", "3"},
                                        {"korvatine.target.files", "[a.yaml,b.yaml]"}}));
  ASSERT_EQ(child->events.size(), 2u);
  EXPECT_EQ(child->events[0].first, "target.changed");
  EXPECT_EQ(child->events[1], (std::pair<std::string, AttrMap>{"exception", {{"exception.message", "boom"}}}));
  EXPECT_EQ(child->statusCode, 2u);
  EXPECT_EQ(child->statusMessage, "target reported failure");
  EXPECT_GT(child->start, 0u);
}

TEST(OTLP, ProtocDecodeRawAgrees) {
  if (system("command -v protoc >/dev/null 2>&1") != 0) GTEST_SKIP() << "protoc is not installed";
  auto msg = EncodeExportRequest(sampleSpans(), NewServiceResource("korvatine", "1.2.3"));
  std::string tmplText = (std::filesystem::temp_directory_path() / "otlp-XXXXXX").string();
  char* tmpl = tmplText.data();
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
  close(fd);
  std::string cmd = std::string("protoc --decode_raw < ") + tmpl;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  unlink(tmpl);
  // protoc shows fixed64 fields in decimal and may read short texts as
  // messages; compare the field structure it sees with the texts we wrote.
  for (const char* want : {"\"korvatine.resource\"", "\"target.changed\"", "\"service.name\"",
                           "\"https://opentelemetry.io/schemas/1.26.0\"", "\"target reported failure\"",
                           "\"exception.message\""})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  EXPECT_NE(out.find("6: 1\n"), std::string::npos) << out;  // span kind internal
  EXPECT_NE(out.find("3: 2\n"), std::string::npos) << out;  // status code error
}

TEST(OTLP, ConfigurationFromTheEnvironment) {
  struct Case {
    OTLPProtocol protocol;
    std::map<std::string, std::string> env;
    std::string endpoint;
  };
  const std::string grpcPath = "/opentelemetry.proto.collector.trace.v1.TraceService/Export";
  std::vector<Case> cases = {
      {OTLPProtocol::HTTPProtobuf, {}, "http://localhost:4318/v1/traces"},
      {OTLPProtocol::HTTPProtobuf, {{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://c:1/"}}, "http://c:1/v1/traces"},
      {OTLPProtocol::HTTPProtobuf,
       {{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://c:1"}, {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http://t:2/x"}},
       "http://t:2/x"},
      {OTLPProtocol::GRPC, {}, "http://localhost:4317" + grpcPath},
      {OTLPProtocol::GRPC, {{"OTEL_EXPORTER_OTLP_ENDPOINT", "c:4317"}}, "https://c:4317" + grpcPath},
      {OTLPProtocol::GRPC,
       {{"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "c:4317"}, {"OTEL_EXPORTER_OTLP_INSECURE", "true"}},
       "http://c:4317" + grpcPath},
  };
  for (const auto& c : cases) {
    auto got = OTLPConfigFromEnv(c.protocol, [&](const std::string& k) {
      auto it = c.env.find(k);
      return it == c.env.end() ? std::string() : it->second;
    });
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->endpoint, c.endpoint);
  }
  std::map<std::string, std::string> env = {{"OTEL_EXPORTER_OTLP_HEADERS", "api-key=s%3Dcret,x=1"},
                                            {"OTEL_EXPORTER_OTLP_TRACES_HEADERS", "X=2"},
                                            {"OTEL_EXPORTER_OTLP_TIMEOUT", "250"}};
  auto getenv = [&](const std::string& k) { return env.count(k) ? env[k] : std::string(); };
  auto got = OTLPConfigFromEnv(OTLPProtocol::HTTPProtobuf, getenv);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->headers, (std::vector<std::pair<std::string, std::string>>{{"api-key", "s=cret"}, {"X", "2"}}));
  EXPECT_EQ(got->timeout, 250ms);
  for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"OTEL_EXPORTER_OTLP_HEADERS", "api-key"},
           {"OTEL_EXPORTER_OTLP_TIMEOUT", "soon"},
           {"OTEL_EXPORTER_OTLP_COMPRESSION", "br"},
           {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "ftp://c/x"}}) {
    env = {{k, v}};
    auto bad = OTLPConfigFromEnv(OTLPProtocol::HTTPProtobuf, getenv);
    EXPECT_FALSE(bad) << k;
    if (!bad) continue;
    EXPECT_EQ(bad.error().message().find("s%3Dcret"), std::string::npos);
  }
}

TEST(OTLP, HTTPExporterPostsProtobufWithItsHeaders) {
  http::testing::TestServer collector;
  std::mutex mu;
  std::vector<std::string> bodies;
  std::string contentType, key, path, encoding;
  std::atomic<int> failures{1};
  collector.server().Post(R"(/v1/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    if (failures-- > 0) {  // one refusal first: the exporter tries again
      res.status = 503;
      return;
    }
    std::lock_guard lock(mu);
    bodies.push_back(req.body);
    contentType = req.get_header_value("Content-Type");
    key = req.get_header_value("Api-Key");
    encoding = req.get_header_value("Content-Encoding");
    path = req.path;
  });
  collector.Start();
  OTLPConfig c;
  c.endpoint = collector.URL("/v1/traces");
  c.headers = {{"Api-Key", "k1"}};
  c.gzip = true;
  auto exp = NewOTLPExporter(c);
  ASSERT_TRUE(exp);
  auto p = TracerProvider::New(std::move(*exp), NewServiceResource("korvatine", "9"));
  auto s = p->Start("korvatine", "korvatine.run");
  s->End();
  ASSERT_TRUE(p->Shutdown(std::chrono::steady_clock::now() + 5s));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(contentType, "application/x-protobuf");
  EXPECT_EQ(key, "k1");
  EXPECT_EQ(encoding, "gzip");  // the server has inflated the body already
  EXPECT_EQ(path, "/v1/traces");
  auto d = decodeRequest(bodies[0]);
  EXPECT_EQ(d.attr("service.name"), "korvatine");
  ASSERT_EQ(d.spans.size(), 1u);
  EXPECT_EQ(d.spans[0].name, "korvatine.run");
}

TEST(OTLP, HTTPExporterHeadersDoNotFollowARedirect) {
  http::testing::RedirectProbe probe(307);
  OTLPConfig c;
  c.endpoint = probe.URL("/v1/traces");
  c.headers = {{"Api-Key", "k1"}};
  auto exp = NewOTLPExporter(c);
  ASSERT_TRUE(exp);
  SpanData s;
  auto st = (*exp)->Export({s}, Resource{}, std::chrono::steady_clock::now() + 5s);
  EXPECT_FALSE(st) << "a redirect is no acceptance";
  EXPECT_EQ(probe.AtOrigin(), std::vector<std::string>{"Api-Key: k1"});
  EXPECT_EQ(probe.Landed(), 0);
}

TEST(OTLP, HTTPExporterReportsRefusalsWithoutCredentials) {
  http::testing::TestServer collector;
  collector.server().Post("/v1/traces", [](const httplib::Request&, httplib::Response& res) {
    res.status = 400;
    res.set_content("bad request for https://u:p@x", "text/plain");
  });
  collector.Start();
  OTLPConfig c;
  c.endpoint = "http://user:pw@127.0.0.1:" + std::to_string(collector.port()) + "/v1/traces";
  auto exp = NewOTLPExporter(c);
  SpanData s;
  auto st = (*exp)->Export({s}, Resource{}, std::chrono::steady_clock::now() + 5s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "otlphttp: export to http://****:****@127.0.0.1:" + std::to_string(collector.port()) +
                "/v1/traces failed: HTTP status 400: bad request for https://****:****@x");
}

// A collector that accepts and never answers holds the export for its
// timeout only, and says so with the masked address.
TEST(OTLP, SilentCollectorTimesOut) {
  http::testing::StallingServer collector;
  OTLPConfig c;
  c.endpoint = "http://user:pw@127.0.0.1:" + std::to_string(collector.port()) + "/v1/traces";
  c.timeout = 300ms;
  auto exp = NewOTLPExporter(c);
  auto st = (*exp)->Export({SpanData{}}, Resource{}, std::chrono::steady_clock::now() + 5s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "otlp: export to http://****:****@127.0.0.1:" + std::to_string(collector.port()) + "/v1/traces: timed out");
}

TEST(OTLP, ConsoleExporterWritesOneObjectPerSpan) {
  std::ostringstream out;
  auto p = TracerProvider::New(NewConsoleExporter(out), NewServiceResource("korvatine", "1"));
  auto root = p->Start("korvatine", "korvatine");
  auto child = p->Start("korvatine", "korvatine.pipeline", root.get());
  child->SetAttribute("korvatine.pipeline.dry_run", true);
  child->End();
  root->End();
  ASSERT_TRUE(p->Shutdown(std::chrono::steady_clock::now() + 5s));
  std::istringstream lines(out.str());
  std::string line;
  std::vector<Value> objects;
  while (std::getline(lines, line)) objects.push_back(Value::parse(line));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]["Name"], "korvatine.pipeline");
  EXPECT_EQ(objects[0]["Parent"]["SpanID"], objects[1]["SpanContext"]["SpanID"]);
  EXPECT_EQ(objects[0]["Attributes"][0],
            Value::parse(R"({"Key":"korvatine.pipeline.dry_run","Value":{"Type":"BOOL","Value":true}})"));
  EXPECT_EQ(objects[1]["InstrumentationScope"]["Name"], "korvatine");
}

// ------------------------------------------------ gRPC

TEST(OTLP, GRPCExporterSendsOverHTTP2) {
  if (!testing::HaveGRPC()) GTEST_SKIP() << "python3-grpcio is not installed";
  std::string dirText = (std::filesystem::temp_directory_path() / "otlp-grpc-XXXXXX").string();
  char* dir = dirText.data();
  ASSERT_TRUE(mkdtemp(dir));
  std::string out = std::string(dir) + "/requests";
  {
    testing::GRPCCollector collector(out);
    ASSERT_GT(collector.port(), 0);
    std::map<std::string, std::string> env = {
        {"OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:" + std::to_string(collector.port())},
        {"OTEL_EXPORTER_OTLP_HEADERS", "x-collector-key=k2"},
        {"OTEL_EXPORTER_OTLP_TRACES_COMPRESSION", "gzip"}};
    auto c = OTLPConfigFromEnv(OTLPProtocol::GRPC, [&](const std::string& k) { return env.count(k) ? env[k] : ""; });
    ASSERT_TRUE(c);
    auto exp = NewOTLPExporter(*c);
    auto p = TracerProvider::New(std::move(*exp), NewServiceResource("korvatine", "1"));
    p->Start("korvatine", "korvatine.prepare")->End();
    auto st = p->Shutdown(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(st) << st.error().message();
  }
  std::ifstream in(out);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  std::string bytes;
  for (size_t i = 0; i + 1 < line.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
  auto d = decodeRequest(bytes);
  EXPECT_EQ(d.attr("service.name"), "korvatine");
  ASSERT_EQ(d.spans.size(), 1u);
  EXPECT_EQ(d.spans[0].name, "korvatine.prepare");
  std::ifstream meta(out + ".meta");
  ASSERT_TRUE(std::getline(meta, line));
  EXPECT_EQ(line, "k2");
  std::filesystem::remove_all(dir);
}

TEST(OTLP, GRPCExporterReportsAnUnreachableCollector) {
  OTLPConfig c;
  c.protocol = OTLPProtocol::GRPC;
  c.endpoint = "http://127.0.0.1:1/opentelemetry.proto.collector.trace.v1.TraceService/Export";
  auto exp = NewOTLPExporter(c);
  SpanData s;
  auto st = (*exp)->Export({s}, Resource{}, std::chrono::steady_clock::now() + 2s);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("otlp: export to http://127.0.0.1:1/"), std::string::npos) << st.error().message();
}

}  // namespace
}  // namespace korvatine::trace
