/*
 * Gives tests two ways to look at exported spans. decodeRequest walks the nested request level by
 * level through fields and flattens it into a Decoded, whose values are plain text and numbers
 * that are easy to compare. GRPCCollector runs a real receiver as a child process and learns its
 * port from the child's first output line. FromHex turns a line the collector recorded back into
 * bytes, which decodeRequest can then read.
 */
#pragma once
// Decoding of OTLP requests, and a gRPC trace collector for tests: the script of testdata on Debian's
// python3-grpcio, started on a free port of 127.0.0.1 and stopped with the
// object. It appends each request, as hex, to the file it is given.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "lib/trace/protobuf.hpp"
#include "lib/trace/trace.hpp"
#include "testpaths.hpp"

namespace korvatine::trace::testing {

// What the exporters send, decoded with our wire-format reader.

inline std::vector<protobuf::Field> fields(std::string_view msg) {
  // A malformed message is recorded as a test failure and yields no fields, so decoding carries on
  // instead of crashing. The fields returned point into `msg`, which must stay alive while they
  // are used.
  auto f = protobuf::Parse(msg);
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().message());
  return f ? *f : std::vector<protobuf::Field>{};
}

// The field number tells which kind of value is set, and the first known one decides the result.
// Doubles get the six decimals of std::to_string, so 1.5 compares as "1.500000".
inline std::string anyValueText(std::string_view msg) {
  for (const auto& f : fields(msg)) {
    switch (f.number) {
      case 1: return std::string(f.bytes);
      case 2: return f.value ? "true" : "false";
      // Negative integers travel as 64-bit two's complement, so the cast turns the largest
      // unsigned value back into -1.
      case 3: return std::to_string(static_cast<std::int64_t>(f.value));
      case 4: return std::to_string(f.AsDouble());
      case 5: {
        std::string out = "[";
        // Each array item is itself a value message, hence the recursion; the strings a and b give
        // "[a,b]".
        for (const auto& item : fields(f.bytes)) out += (out.size() > 1 ? "," : "") + anyValueText(item.bytes);
        return out + "]";
      }
    }
  }
  return "";
}

using AttrMap = std::vector<std::pair<std::string, std::string>>;

inline std::pair<std::string, std::string> keyValue(std::string_view msg) {
  std::pair<std::string, std::string> kv;
  for (const auto& f : fields(msg)) {
    if (f.number == 1) kv.first = f.bytes;
    if (f.number == 2) kv.second = anyValueText(f.bytes);
  }
  return kv;
}

// Identifiers are held as lower-case hex, 32 digits for a trace and 16 for a span. A field absent
// from the message keeps its default here, so a missing parent is an empty parentID.
struct DecodedSpan {
  std::string name, scope, traceID, spanID, parentID, statusMessage;
  std::uint64_t kind = 0, statusCode = 0, start = 0, end = 0;
  AttrMap attributes;
  std::vector<std::pair<std::string, AttrMap>> events;
};

struct Decoded {
  std::string schemaURL;
  AttrMap resource;
  std::vector<DecodedSpan> spans;
  // The marker text lets a test tell a missing attribute from one that is set to an empty value.
  std::string attr(const std::string& key) const {
    for (const auto& [k, v] : resource)
      if (k == key) return v;
    return "<none>";
  }
  // The pointer goes into `spans` and holds only while that vector is unchanged. With duplicate
  // names the first span is found.
  const DecodedSpan* span(const std::string& name) const {
    for (const auto& s : spans)
      if (s.name == name) return &s;
    return nullptr;
  }
};

inline std::string hex(std::string_view b) { return Hex(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()); }

inline Decoded decodeRequest(std::string_view msg) {
  Decoded d;
  for (const auto& rs : fields(msg)) {
    EXPECT_EQ(rs.number, 1);
    // Field 1 is the resource, 2 the spans of one scope and 3 the schema address. Spans of all
    // scopes end up in one list, in message order.
    for (const auto& f : fields(rs.bytes)) {
      if (f.number == 1)
        for (const auto& a : fields(f.bytes)) d.resource.push_back(keyValue(a.bytes));
      if (f.number == 3) d.schemaURL = f.bytes;
      if (f.number != 2) continue;
      // The scope's name is copied into each span read after it, so it has to come before the
      // spans in the message.
      std::string scope;
      for (const auto& ss : fields(f.bytes)) {
        if (ss.number == 1)
          for (const auto& s : fields(ss.bytes))
            if (s.number == 1) scope = s.bytes;
        if (ss.number != 2) continue;
        DecodedSpan span;
        span.scope = scope;
        for (const auto& s : fields(ss.bytes)) {
          switch (s.number) {
            case 1: span.traceID = hex(s.bytes); break;
            case 2: span.spanID = hex(s.bytes); break;
            case 4: span.parentID = hex(s.bytes); break;
            case 5: span.name = s.bytes; break;
            case 6: span.kind = s.value; break;
            case 7: span.start = s.value; break;
            case 8: span.end = s.value; break;
            case 9: span.attributes.push_back(keyValue(s.bytes)); break;
            // An event keeps its name and attributes; its time is not decoded.
            case 11: {
              std::pair<std::string, AttrMap> ev;
              for (const auto& e : fields(s.bytes)) {
                if (e.number == 2) ev.first = e.bytes;
                if (e.number == 3) ev.second.push_back(keyValue(e.bytes));
              }
              span.events.push_back(ev);
              break;
            }
            case 15:
              for (const auto& st : fields(s.bytes)) {
                if (st.number == 2) span.statusMessage = st.bytes;
                if (st.number == 3) span.statusCode = st.value;
              }
              break;
          }
        }
        d.spans.push_back(span);
      }
    }
  }
  return d;
}


// Debian's interpreter, the one python3-grpcio is installed for.
inline constexpr const char* kPython = "/usr/bin/python3";

// The collector of testdata, on python3-grpcio; stopped with the object.
class GRPCCollector {
 public:
  // On any failure to start, port() stays 0: a failed pipe returns early, and a failed fork or
  // exec leaves nothing to read below.
  explicit GRPCCollector(const std::string& out) {
    int in[2], fromChild[2];
    if (pipe(in) != 0 || pipe(fromChild) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(fromChild[1], 1);
      // If the child kept its own copy of the write end, it would never see end of file on its
      // standard input.
      close(in[1]);
      close(fromChild[0]);
      std::string script = std::string(KORVATINE_SOURCE_DIR) + "/lib/trace/testdata/grpc_collector.py";
      execl(kPython, kPython, script.c_str(), out.c_str(), nullptr);
      // _exit skips the exit handlers and stdio buffers inherited from the test process, which
      // must not run or be flushed twice.
      _exit(127);
    }
    close(in[0]);
    // With this end closed, a child that dies before printing ends the read below instead of
    // blocking it forever.
    close(fromChild[1]);
    stdin_ = in[1];
    // Reading up to the newline also makes the constructor wait until the child has announced its
    // port.
    std::string line;
    char c;
    while (read(fromChild[0], &c, 1) == 1 && c != '\n') line += c;
    close(fromChild[0]);
    port_ = line.empty() ? 0 : std::atoi(line.c_str());
  }
  ~GRPCCollector() {
    // Closing the pipe is the signal to stop: the child gets end of file on its standard input.
    // The wait that follows blocks until it has exited and leaves no zombie behind.
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

/// True when Debian's python3 has the grpc module.
inline bool HaveGRPC() { return std::system((std::string(kPython) + " -c 'import grpc' >/dev/null 2>&1").c_str()) == 0; }

/// The bytes of one hex line the collector wrote.
inline std::string FromHex(const std::string& line) {
  std::string bytes;
  // Two digits make one byte, so "0aff" gives 10 and 255. A single character left over at the end
  // is ignored, and a pair that doesn't start with a hex digit makes std::stoi throw.
  for (size_t i = 0; i + 1 < line.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace korvatine::trace::testing
