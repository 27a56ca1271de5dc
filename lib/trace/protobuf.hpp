#pragma once
// The protocol buffers wire format: a writer for the messages we send and a
// reader that walks the fields of a message without a schema (tests decode
// what the exporters send with it; it must survive any input).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::trace::protobuf {

enum WireType : std::uint8_t { kVarint = 0, kFixed64 = 1, kLen = 2, kFixed32 = 5 };

/// Appends fields to a message.
class Writer {
 public:
  void Varint(int field, std::uint64_t v);
  void Bool(int field, bool v) { Varint(field, v ? 1 : 0); }
  void Fixed64(int field, std::uint64_t v);
  void Double(int field, double v);
  /// A string, bytes or nested message; empty values are written too.
  void Bytes(int field, std::string_view v);
  /// Bytes, left out when empty (proto3 default).
  void BytesIfSet(int field, std::string_view v) {
    if (!v.empty()) Bytes(field, v);
  }
  const std::string& data() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void tag(int field, WireType t);
  void raw(std::uint64_t v);
  std::string out_;
};

/// One field as read.
struct Field {
  int number = 0;
  WireType type = kVarint;
  std::uint64_t value = 0;   ///< varint, fixed64, fixed32
  std::string_view bytes;    ///< length-delimited content
  /// The fixed64 value as a double.
  double AsDouble() const;
};

/// Every field of `message`, in order; an error for a truncated or malformed
/// message (bad varint, length past the end, groups, unknown wire types, a
/// field number of 0).
Result<std::vector<Field>> Parse(std::string_view message);

/// The message as nested text, in the style of `protoc --decode_raw`: every
/// length-delimited field that parses as a message (to `maxDepth` levels) is
/// shown as one, else as a quoted string.
std::string DecodeRaw(std::string_view message, int maxDepth = 32);

}  // namespace korvatine::trace::protobuf
