/*
 * Turns spans into an OTLP protobuf request and posts it with libcurl, either as plain HTTP or as
 * a gRPC call; a second exporter writes the spans as JSON lines to a stream. Settings are checked
 * while the configuration is built from the environment, before an exporter exists. An export
 * encodes, compresses and frames the request once, then sends the same bytes on each attempt.
 * Every reply is first judged as success or failure and then tested for whether another attempt
 * makes sense. The field numbers in the encoders are OTLP's wire format, so changing one makes
 * receivers misread the data.
 */
#include "lib/trace/otlp.hpp"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <ostream>
#include <thread>

#include "lib/format/format.hpp"
#include "lib/http/curl.hpp"
#include "lib/strings/strings.hpp"
#include "lib/trace/protobuf.hpp"
#include "lib/unicode/unicode.hpp"
#include "lib/url/url.hpp"

namespace korvatine::trace {

// ---------------------------------------------------------------- encoding

namespace {

std::string lower(std::string_view s) { return unicode::toLower(s); }

// Declared ahead because this function and anyValue call each other, one level of nesting at a
// time.
void encodeAnyValue(protobuf::Writer& w, const Value& v);

// A nested message is preceded by its length, so it is built complete in a writer of its own
// before the outer one takes it.
std::string anyValue(const Value& v) {
  protobuf::Writer w;
  encodeAnyValue(w, v);
  return w.take();
}

// The field number tells the receiver the type, so one branch runs per value. Null takes none of
// them and gives an empty message, which is how OTLP expresses a missing value.
void encodeAnyValue(protobuf::Writer& w, const Value& v) {
  if (v.is_string()) {
    w.Bytes(1, v.get_ref<const std::string&>());
  } else if (v.is_boolean()) {
    w.Bool(2, v.get<bool>());
  } else if (v.is_number_integer()) {
    // A negative number goes out as its 64-bit two's complement, as protobuf's int64 requires; -1
    // therefore takes ten bytes.
    w.Varint(3, static_cast<std::uint64_t>(v.get<std::int64_t>()));
  } else if (v.is_number_float()) {
    w.Double(4, v.get<double>());
  } else if (v.is_array()) {
    protobuf::Writer arr;
    for (const auto& item : v) arr.Bytes(1, anyValue(item));
    w.Bytes(5, arr.data());
  } else if (v.is_object()) {
    protobuf::Writer list;
    for (const auto& [k, item] : v.items()) {
      protobuf::Writer kv;
      kv.Bytes(1, k);
      kv.Bytes(2, anyValue(item));
      list.Bytes(1, kv.data());
    }
    w.Bytes(6, list.data());
  } else if (!v.is_null()) {
    w.Bytes(1, v.dump());
  }
}

// Repeated fields have no list wrapper in protobuf: the same field number is written again for
// each attribute. Callers pass the number that their own message gives to attributes.
void encodeAttributes(protobuf::Writer& w, int field, const Attributes& attrs) {
  for (const auto& [k, v] : attrs) {
    protobuf::Writer kv;
    kv.Bytes(1, k);
    kv.Bytes(2, anyValue(v));
    w.Bytes(field, kv.data());
  }
}

std::string encodeSpan(const SpanData& s) {
  protobuf::Writer w;
  // The identifiers travel as raw bytes here, unlike the hex text that SpanJSON writes.
  w.Bytes(1, std::string_view(reinterpret_cast<const char*>(s.traceID.data()), s.traceID.size()));
  w.Bytes(2, std::string_view(reinterpret_cast<const char*>(s.spanID.data()), s.spanID.size()));
  // A root span leaves the field out, which is how a receiver recognises it.
  if (s.HasParent())
    w.Bytes(4, std::string_view(reinterpret_cast<const char*>(s.parentSpanID.data()), s.parentSpanID.size()));
  w.Bytes(5, s.name);
  // The enum value goes straight onto the wire, so its numbers have to stay OTLP's; the same holds
  // for the status code below.
  w.Varint(6, static_cast<std::uint64_t>(s.kind));
  w.Fixed64(7, s.startUnixNano);
  w.Fixed64(8, s.endUnixNano);
  encodeAttributes(w, 9, s.attributes);
  for (const auto& e : s.events) {
    protobuf::Writer ev;
    ev.Fixed64(1, e.timeUnixNano);
    ev.Bytes(2, e.name);
    encodeAttributes(ev, 3, e.attributes);
    w.Bytes(11, ev.data());
  }
  protobuf::Writer status;
  // A description is sent just for errors, and an unset code is left out because a missing field
  // already reads as unset.
  if (s.status == StatusCode::Error) status.BytesIfSet(2, s.statusDescription);
  if (s.status != StatusCode::Unset) status.Varint(3, static_cast<std::uint64_t>(s.status));
  w.Bytes(15, status.data());
  return w.take();
}

}  // namespace

// Groups the spans under one resource by their scope. Spans with scopes a, b, a give two groups, a
// with two spans and b with one, in order of first appearance. The span list is walked once more
// for each scope.
std::string EncodeExportRequest(const std::vector<SpanData>& spans, const Resource& resource) {
  std::vector<std::string> scopes;
  for (const auto& s : spans)
    if (std::find(scopes.begin(), scopes.end(), s.scope) == scopes.end()) scopes.push_back(s.scope);
  protobuf::Writer rs;
  protobuf::Writer res;
  encodeAttributes(res, 1, resource.attributes);
  rs.Bytes(1, res.data());
  for (const auto& scope : scopes) {
    protobuf::Writer ss;
    protobuf::Writer is;
    is.Bytes(1, scope);
    ss.Bytes(1, is.data());
    for (const auto& s : spans)
      if (s.scope == scope) ss.Bytes(2, encodeSpan(s));
    rs.Bytes(2, ss.data());
  }
  rs.BytesIfSet(3, resource.schemaURL);
  protobuf::Writer req;
  req.Bytes(1, rs.data());
  return req.take();
}

// ---------------------------------------------------------------- configuration

namespace {

// Reads "name=value" pairs separated by commas. Splitting and trimming come before the
// percent-decoding, so an encoded comma or blank stays part of the value: "a=1,b=x%2Cy" gives a: 1
// and b: x,y.
Result<std::vector<std::pair<std::string, std::string>>> parseHeaders(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  // The last piece moves start to one past the end of the text, which ends the loop. Empty text
  // gives one blank piece, which is skipped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string pair = text.substr(start, comma - start);
    start = comma + 1;
    if (strings::TrimSpace(pair).empty()) continue;
    // The first "=" divides the pair, so a value may itself contain "=", as base64 padding does.
    auto eq = pair.find('=');
    if (eq == std::string::npos) return fail("invalid OTLP header: missing \"=\"");
    auto key = url::QueryUnescape(strings::TrimSpace(pair.substr(0, eq)));
    auto value = url::QueryUnescape(strings::TrimSpace(pair.substr(eq + 1)));
    // The text may hold credentials: the error names neither key nor value.
    if (!key || !value || key->empty()) return fail("invalid OTLP header: bad escaping or empty name");
    out.emplace_back(*key, *value);
  }
  return out;
}

}  // namespace

// Takes the environment as a function, so a caller can supply its own values. An empty string
// counts as unset throughout, and the first bad setting ends the reading with an error.
Result<OTLPConfig> OTLPConfigFromEnv(OTLPProtocol protocol,
                                     const std::function<std::string(const std::string&)>& getenv) {
  auto pick = [&](const std::string& name) {
    std::string v = getenv("OTEL_EXPORTER_OTLP_TRACES_" + name);
    return v.empty() ? getenv("OTEL_EXPORTER_OTLP_" + name) : v;
  };
  OTLPConfig c;
  c.protocol = protocol;
  std::string traces = getenv("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT");
  std::string general = getenv("OTEL_EXPORTER_OTLP_ENDPOINT");
  if (protocol == OTLPProtocol::HTTPProtobuf) {
    if (!traces.empty()) {
      c.endpoint = traces;
    } else if (!general.empty()) {
      std::string base = general;
      while (!base.empty() && base.back() == '/') base.pop_back();
      c.endpoint = base + "/v1/traces";
    } else {
      c.endpoint = "http://localhost:4318/v1/traces";
    }
  } else {
    std::string e = !traces.empty() ? traces : !general.empty() ? general : "http://localhost:4317";
    if (e.find("://") == std::string::npos) {
      bool insecure = lower(pick("INSECURE")) == "true";
      e = (insecure ? "http://" : "https://") + e;
    }
    auto u = url::Parse(e);
    if (!u) return fail(u.error());
    // gRPC calls a method by its path, so this replaces whatever path and query the endpoint had.
    u->path = "/opentelemetry.proto.collector.trace.v1.TraceService/Export";
    u->rawPath.clear();
    u->rawQuery.clear();
    c.endpoint = u->String();
  }
  auto u = url::Parse(c.endpoint);
  if (!u) return fail(u.error());
  if (u->scheme != "http" && u->scheme != "https")
    return fail(format("OTLP endpoint %q: the scheme must be http or https", url::Redact(c.endpoint)));
  if (auto h = parseHeaders(getenv("OTEL_EXPORTER_OTLP_HEADERS")); !h) {
    return fail(h.error());
  } else {
    c.headers = *h;
  }
  if (auto h = parseHeaders(getenv("OTEL_EXPORTER_OTLP_TRACES_HEADERS")); !h) {
    return fail(h.error());
  } else {
    for (auto& [k, v] : *h) {
      // Header names ignore case, so a general header gives way to one for traces even if spelled
      // differently. Without the removal both would be sent.
      std::erase_if(c.headers, [&](const auto& kv) { return lower(kv.first) == lower(k); });
      c.headers.emplace_back(k, v);
    }
  }
  if (auto t = pick("TIMEOUT"); !t.empty()) {
    char* end = nullptr;
    long ms = std::strtol(t.c_str(), &end, 10);
    // The whole text has to be a positive decimal number of milliseconds: "10s" and "0" are
    // refused.
    if (end == t.c_str() || *end != '\0' || ms <= 0) return fail(format("invalid OTLP timeout %q", t));
    c.timeout = std::chrono::milliseconds(ms);
  }
  if (auto comp = pick("COMPRESSION"); comp == "gzip")
    c.gzip = true;
  else if (!comp.empty() && comp != "none")
    return fail(format("unsupported OTLP compression %q", comp));
  c.caFile = pick("CERTIFICATE");
  c.clientCertFile = pick("CLIENT_CERTIFICATE");
  c.clientKeyFile = pick("CLIENT_KEY");
  return c;
}

// ---------------------------------------------------------------- sending

Result<std::string> Gzip(std::string_view data) {
  // Zeroed allocator fields make zlib use its default allocation.
  z_stream z{};
  // 15 is the largest window; adding 16 asks for a gzip header and trailer instead of zlib's own.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("gzip: cannot start the compressor");
  // The bound holds for this stream's settings, so it is asked for after the start. With that much
  // room a single deflate call can finish the stream.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // Runs before the result is tested, so a failed compression releases its state too.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return fail("gzip: compression failed");
  return out;
}

namespace {

struct Reply {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> fields;  ///< headers and trailers, names lower-cased
  // Expects a lower-case name, since the fields are stored that way. A missing field and an empty
  // one both give "".
  std::string field(const std::string& name) const {
    for (const auto& [k, v] : fields)
      if (k == name) return v;
    return "";
  }
};

// Keeps about the first mebibyte; the size is tested before appending, so the last block may go
// past it. The full count is returned even for dropped data, because libcurl aborts the transfer
// on any other number.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Reply*>(user);
  if (r->body.size() < (1 << 20)) r->body.append(data, size * n);
  return size * n;
}

// libcurl delivers trailers through this callback as well, which is how grpc-status arrives after
// the body. Status lines and the blank line that ends the headers are passed over.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Reply*>(user);
  std::string line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos && line.rfind("HTTP/", 0) != 0)
    r->fields.emplace_back(lower(strings::TrimSpace(line.substr(0, colon))),
                           strings::TrimSpace(line.substr(colon + 1)));
  return size * n;
}

class OTLPExporter : public Exporter {
 public:
  explicit OTLPExporter(OTLPConfig c) : c_(std::move(c)) {}

  Status Export(const std::vector<SpanData>& spans, const Resource& resource,
                std::chrono::steady_clock::time_point deadline) override {
    if (spans.empty()) return {};
    std::string message = EncodeExportRequest(spans, resource);
    if (c_.gzip) {
      auto packed = Gzip(message);
      if (!packed) return fail(packed.error());
      message = std::move(*packed);
    }
    std::string body;
    if (c_.protocol == OTLPProtocol::GRPC) {
      // gRPC puts five bytes before the message: a compression flag and the length, highest byte
      // first. A plain message of 300 bytes starts with 00 00 00 01 2c.
      body.push_back(c_.gzip ? '\1' : '\0');
      auto n = static_cast<std::uint32_t>(message.size());
      for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>((n >> shift) & 0xff));
      body += message;
    } else {
      body = std::move(message);
    }
    // The wait doubles from 200 ms through 400 and 800 to 1600, so the five attempts spend at most
    // about three seconds waiting.
    auto backoff = std::chrono::milliseconds(200);
    for (int attempt = 0;; ++attempt) {
      auto limit = std::min(deadline, std::chrono::steady_clock::now() + c_.timeout);
      auto r = send(body, limit);
      // A failed transfer ends the export at once; just replies that came back are considered for
      // another attempt.
      if (!r) return fail(r.error());
      auto st = judge(*r);
      if (st || !retryable(*r) || attempt >= 4) return st;
      // When the wait would run past this attempt's limit, the server's last answer is returned
      // instead of a later timeout.
      if (std::chrono::steady_clock::now() + backoff >= limit) return st;
      std::this_thread::sleep_for(backoff);
      backoff *= 2;
    }
  }

 private:
  bool retryable(const Reply& r) const {
    if (c_.protocol == OTLPProtocol::GRPC) {
      std::string s = r.field("grpc-status");
      return s == "14" || s == "8" || s == "4";  // unavailable, exhausted, deadline exceeded
    }
    return r.status == 429 || r.status == 502 || r.status == 503 || r.status == 504;
  }

  // Turns a reply into success or an error. A gRPC server reports a failed call under HTTP status
  // 200, so both the HTTP status and grpc-status have to be good. The endpoint appears in messages
  // in its redacted form.
  Status judge(const Reply& r) const {
    std::string where = url::Redact(c_.endpoint);
    if (c_.protocol == OTLPProtocol::GRPC) {
      if (r.status != 200) return fail(format("otlp: export to %s failed: HTTP status %d", where, r.status));
      std::string s = r.field("grpc-status");
      if (s.empty()) return fail(format("otlp: export to %s failed: no grpc-status in the reply", where));
      if (s != "0") {
        // gRPC percent-encodes this text; if it does not decode, it is shown as received.
        auto msg = url::QueryUnescape(r.field("grpc-message"));
        return fail(format("otlp: export to %s failed: grpc status %s: %s", where, s,
                           url::RedactText(msg ? *msg : r.field("grpc-message"))));
      }
      return {};
    }
    if (r.status >= 200 && r.status < 300) return {};
    std::string detail = strings::TrimSpace(r.body);
    if (detail.size() > 256) detail = detail.substr(0, 256) + "...";
    // An OTLP server may answer in binary protobuf. The detail is left out if one byte is not
    // printable ASCII, and a line break counts as such.
    bool printable = std::all_of(detail.begin(), detail.end(),
                                 [](unsigned char ch) { return ch >= 0x20 && ch < 0x7f; });
    return fail(format("otlphttp: export to %s failed: HTTP status %d%s", where, r.status,
                       printable && !detail.empty() ? ": " + url::RedactText(detail) : ""));
  }

  Result<Reply> send(const std::string& body, std::chrono::steady_clock::time_point limit) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    // Less than a millisecond rounds down to zero and is refused here, because libcurl takes a
    // timeout of 0 as no timeout at all.
    if (left.count() <= 0) return fail(format("otlp: export to %s: deadline exceeded", url::Redact(c_.endpoint)));
    CURL* curl = curl_easy_init();
    if (!curl) return fail("otlp: cannot start libcurl");
    Reply reply;
    curl_slist* headers = nullptr;
    bool grpc = c_.protocol == OTLPProtocol::GRPC;
    headers = curl_slist_append(headers, grpc ? "Content-Type: application/grpc" : "Content-Type: application/x-protobuf");
    if (grpc) {
      // gRPC requires this header, as the outcome of the call comes in the trailers.
      headers = curl_slist_append(headers, "TE: trailers");
      headers = curl_slist_append(headers, format("grpc-timeout: %dm", left.count()).c_str());
    }
    if (c_.gzip) headers = curl_slist_append(headers, grpc ? "grpc-encoding: gzip" : "Content-Encoding: gzip");
    // An empty value removes the Expect header that libcurl may add to larger posts, and with it
    // the wait for a 100 Continue.
    headers = curl_slist_append(headers, "Expect:");
    for (const auto& [k, v] : c_.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, c_.endpoint.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // The size is given because the body holds zero bytes, where libcurl would otherwise end it.
    // The body is not copied, so it has to outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "korvatine-otlp");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    // A collector that stops answering is left after the shared stall limit too.
    const auto stall = std::chrono::ceil<std::chrono::seconds>(http::StallTimeout());
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall.count()));
    // Keeps libcurl from using signals for timeouts, which does not work well with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed; it reaches judge as a status outside 2xx and fails, and the
    // headers go to no other address.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    // Without TLS there is no handshake in which to agree on HTTP/2, so gRPC over http has to
    // start with it directly.
    bool plain = c_.endpoint.rfind("http://", 0) == 0;
    if (grpc)
      curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                       plain ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE : CURL_HTTP_VERSION_2TLS);
    if (!c_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, c_.caFile.c_str());
    if (!c_.clientCertFile.empty()) curl_easy_setopt(curl, CURLOPT_SSLCERT, c_.clientCertFile.c_str());
    if (!c_.clientKeyFile.empty()) curl_easy_setopt(curl, CURLOPT_SSLKEY, c_.clientKeyFile.c_str());
    std::string proxy, noProxy;
    if (auto u = url::Parse(c_.endpoint)) {
      auto choice = http::ProxyFromEnvironment(*u);
      proxy = choice.proxy;
      noProxy = choice.noProxy;
    }
    // Set even when empty: an empty string turns proxies off, whereas leaving the option out would
    // let libcurl read the proxy variables itself.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    if (!noProxy.empty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // libcurl uses the list without copying it, so it is freed after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Both the total timeout and the stall limit end with this code. Wrapping the shared error
    // lets callers recognise a timeout without reading the text.
    if (rc == CURLE_OPERATION_TIMEDOUT)
      return fail(Error::wrapping(format("otlp: export to %s: %s", url::Redact(c_.endpoint), http::ErrTimedOut.message()),
                                  {http::ErrTimedOut}));
    if (rc != CURLE_OK)
      return fail(format("otlp: export to %s: %s", url::Redact(c_.endpoint), curl_easy_strerror(rc)));
    return reply;
  }

  OTLPConfig c_;
};

// ---------------------------------------------------------------- console

std::string rfc3339(std::uint64_t unixNano) {
  // Whole seconds give the date and the remainder gives nine padded digits: 1000000005 becomes
  // "1970-01-01T00:00:01.000000005Z".
  time_t secs = static_cast<time_t>(unixNano / 1000000000ULL);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return format("%s.%09dZ", buf, unixNano % 1000000000ULL);
}

Value attributesJSON(const Attributes& attrs) {
  Value out = Value::array();
  for (const auto& [k, v] : attrs) {
    const char* type = v.is_string()           ? "STRING"
                       : v.is_boolean()        ? "BOOL"
                       : v.is_number_integer() ? "INT64"
                       : v.is_number_float()   ? "FLOAT64"
                       : v.is_array()          ? "SLICE"
                                               : "STRING";
    // The JSON library reads a braced list of pairs that start with a string as an object, so this
    // adds one object with Key and Value.
    out.push_back({{"Key", k}, {"Value", {{"Type", type}, {"Value", v}}}});
  }
  return out;
}

// Writes one JSON object per line and pays no attention to the deadline. It holds a reference to
// the stream, which has to outlive the exporter.
class ConsoleExporter : public Exporter {
 public:
  explicit ConsoleExporter(std::ostream& out) : out_(out) {}
  Status Export(const std::vector<SpanData>& spans, const Resource& resource,
                std::chrono::steady_clock::time_point) override {
    // Invalid UTF-8 in a name or attribute is replaced, since the default handling would throw.
    for (const auto& s : spans) out_ << SpanJSON(s, resource).dump(-1, ' ', false, Value::error_handler_t::replace) << '\n';
    // Flushing first brings a failed write of buffered data to light before the stream is tested.
    out_.flush();
    if (!out_) return fail("console exporter: write failed");
    return {};
  }

 private:
  std::ostream& out_;
};

}  // namespace

Result<std::unique_ptr<Exporter>> NewOTLPExporter(OTLPConfig config) {
  return std::unique_ptr<Exporter>(new OTLPExporter(std::move(config)));
}

std::unique_ptr<Exporter> NewConsoleExporter(std::ostream& out) { return std::make_unique<ConsoleExporter>(out); }

Value SpanJSON(const SpanData& s, const Resource& resource) {
  Value j = Value::object();
  j["Name"] = s.name;
  j["SpanContext"] = {{"TraceID", Hex(s.traceID)}, {"SpanID", Hex(s.spanID)}};
  // A parent belongs to the same trace, so the span's own trace ID is shown; a root span gets 32
  // zeros.
  j["Parent"] = {{"TraceID", s.HasParent() ? Hex(s.traceID) : std::string(32, '0')}, {"SpanID", Hex(s.parentSpanID)}};
  j["SpanKind"] = static_cast<int>(s.kind);
  j["StartTime"] = rfc3339(s.startUnixNano);
  j["EndTime"] = rfc3339(s.endUnixNano);
  j["Attributes"] = attributesJSON(s.attributes);
  Value events = Value::array();
  for (const auto& e : s.events)
    events.push_back({{"Name", e.name}, {"Attributes", attributesJSON(e.attributes)}, {"Time", rfc3339(e.timeUnixNano)}});
  j["Events"] = events;
  j["Status"] = {{"Code", s.status == StatusCode::Error ? "Error" : s.status == StatusCode::Ok ? "Ok" : "Unset"},
                 {"Description", s.statusDescription}};
  j["Resource"] = attributesJSON(resource.attributes);
  j["InstrumentationScope"] = {{"Name", s.scope}, {"SchemaURL", resource.schemaURL}};
  return j;
}

}  // namespace korvatine::trace
