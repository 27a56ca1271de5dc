/*
 * Turns field numbers and values into wire bytes, and wire bytes back into fields or readable
 * text. Writer only appends to one buffer, each field as a key varint followed by its payload, so
 * fields come out in call order. Parse goes the other way and reads one nesting level per call,
 * leaving length-delimited content undecoded. DecodeRaw builds on it, parsing that content again
 * at each level to decide whether it is a message or text.
 */
#include "lib/trace/protobuf.hpp"

#include <cstring>

#include "lib/format/format.hpp"

namespace korvatine::trace::protobuf {

void Writer::raw(std::uint64_t v) {
  // Seven bits go out per byte, lowest first, with the high bit meaning more follow: 300 becomes
  // 0xac 0x02. Zero skips the loop and still writes one byte.
  while (v >= 0x80) {
    out_.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<char>(v));
}

// The key packs the wire type into the low three bits: field 1 with kLen gives 1 * 8 + 2 = 0x0a.
void Writer::tag(int field, WireType t) { raw((static_cast<std::uint64_t>(field) << 3) | t); }

void Writer::Varint(int field, std::uint64_t v) {
  tag(field, kVarint);
  raw(v);
}

void Writer::Fixed64(int field, std::uint64_t v) {
  tag(field, kFixed64);
  // Shifting rather than copying memory gives little-endian output on every host.
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void Writer::Double(int field, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  Fixed64(field, bits);
}

void Writer::Bytes(int field, std::string_view v) {
  tag(field, kLen);
  // The length precedes the content, so a nested message must be complete before it is passed in.
  raw(v.size());
  out_.append(v);
}

double Field::AsDouble() const {
  double d;
  std::memcpy(&d, &value, sizeof d);
  return d;
}

namespace {
bool readVarint(std::string_view in, size_t& pos, std::uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= in.size()) return false;
    auto b = static_cast<unsigned char>(in[pos++]);
    // Nine bytes have filled 63 bits, so the tenth may add just one; a larger value would
    // overflow, or ask for an eleventh byte.
    if (shift == 63 && b > 1) return false;
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

// The caller must have checked that `n` bytes remain at `pos`.
std::uint64_t readLE(std::string_view in, size_t pos, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
  return v;
}
}  // namespace

Result<std::vector<Field>> Parse(std::string_view in) {
  std::vector<Field> fields;
  size_t pos = 0;
  while (pos < in.size()) {
    size_t start = pos;
    std::uint64_t key;
    if (!readVarint(in, pos, key)) return fail(format("protobuf: bad field key at offset %d", start));
    Field f;
    std::uint64_t number = key >> 3;
    if (number == 0 || number > 0x1fffffff) return fail(format("protobuf: bad field number at offset %d", start));
    f.number = static_cast<int>(number);
    switch (key & 7) {
      case kVarint:
        f.type = kVarint;
        if (!readVarint(in, pos, f.value)) return fail(format("protobuf: bad varint at offset %d", start));
        break;
      case kFixed64:
        f.type = kFixed64;
        if (in.size() - pos < 8) return fail(format("protobuf: truncated fixed64 at offset %d", start));
        f.value = readLE(in, pos, 8);
        pos += 8;
        break;
      case kFixed32:
        f.type = kFixed32;
        if (in.size() - pos < 4) return fail(format("protobuf: truncated fixed32 at offset %d", start));
        f.value = readLE(in, pos, 4);
        pos += 4;
        break;
      case kLen: {
        f.type = kLen;
        std::uint64_t n;
        // Comparing with the remaining size, instead of computing pos + n, keeps a huge length
        // from wrapping around and passing.
        if (!readVarint(in, pos, n) || n > in.size() - pos)
          return fail(format("protobuf: bad length at offset %d", start));
        // This is a view into `in`, so the parsed fields must not outlive the message's buffer.
        f.bytes = in.substr(pos, n);
        pos += n;
        break;
      }
      default:
        return fail(format("protobuf: unsupported wire type %d at offset %d", key & 7, start));
    }
    fields.push_back(f);
  }
  return fields;
}

namespace {
void quote(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += '\\';
      // Three octal digits are written even for small values, so a digit that follows in the text
      // can't be read as part of the escape: a newline becomes \012.
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    }
  }
  out += '"';
}

void decodeRaw(std::string& out, std::string_view msg, int depth, int maxDepth) {
  // Dereferenced below without a check, because both callers have already parsed the same bytes
  // successfully.
  auto fields = Parse(msg);
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  for (const auto& f : *fields) {
    out += indent + std::to_string(f.number);
    switch (f.type) {
      case kVarint:
        out += ": " + std::to_string(f.value) + "\n";
        break;
      case kFixed64:
        out += format(": 0x%016x\n", f.value);
        break;
      case kFixed32:
        out += format(": 0x%08x\n", f.value);
        break;
      case kLen: {
        auto inner = Parse(f.bytes);
        // The wire format doesn't tell text from messages, so text that happens to parse is shown
        // as a message: "P1" reads as field 10 with varint 49. Empty content would parse too, as
        // no fields, and is shown as "" instead.
        if (depth + 1 < maxDepth && !f.bytes.empty() && inner) {
          out += " {\n";
          decodeRaw(out, f.bytes, depth + 1, maxDepth);
          out += indent + "}\n";
        } else {
          out += ": ";
          quote(out, f.bytes);
          out += "\n";
        }
        break;
      }
    }
  }
}
}  // namespace

std::string DecodeRaw(std::string_view message, int maxDepth) {
  std::string out;
  if (!Parse(message)) return "";
  decodeRaw(out, message, 0, maxDepth);
  return out;
}

}  // namespace korvatine::trace::protobuf
