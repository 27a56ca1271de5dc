#include "lib/json/json.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "lib/format/format.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned cp) {
  out += "\\u";
  out += kHex[(cp >> 12) & 0xF];
  out += kHex[(cp >> 8) & 0xF];
  out += kHex[(cp >> 4) & 0xF];
  out += kHex[cp & 0xF];
}

const char kBase64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Go writes a []byte as a base64 string; nlohmann's binary values stand for it.
std::string base64(const std::vector<std::uint8_t>& in) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kBase64Std[(v >> 18) & 63];
    out += kBase64Std[(v >> 12) & 63];
    out += kBase64Std[(v >> 6) & 63];
    out += kBase64Std[v & 63];
  }
  if (i < in.size()) {
    unsigned v = in[i] << 16;
    if (i + 1 < in.size()) v |= in[i + 1] << 8;
    out += kBase64Std[(v >> 18) & 63];
    out += kBase64Std[(v >> 12) & 63];
    out += i + 1 < in.size() ? kBase64Std[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

class Encoder {
 public:
  Encoder(KeyOrder order, std::string_view prefix, std::string_view indent, bool pretty)
      : order_(order), prefix_(prefix), indent_(indent), pretty_(pretty) {}

  Status write(const Value& v, int depth) {
    switch (v.type()) {
      case Value::value_t::null:
      case Value::value_t::discarded:
        out += "null";
        return {};
      case Value::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return {};
      case Value::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        return {};
      case Value::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        return {};
      case Value::value_t::number_float: {
        auto s = FormatFloat(v.get<double>());
        if (!s) return fail(s.error());
        out += *s;
        return {};
      }
      case Value::value_t::string:
        AppendString(out, v.get_ref<const std::string&>());
        return {};
      case Value::value_t::binary:
        AppendString(out, base64(v.get_binary()));
        return {};
      case Value::value_t::array: {
        if (v.empty()) {
          out += "[]";
          return {};
        }
        out += '[';
        bool first = true;
        for (const auto& item : v) {
          if (!first) out += ',';
          first = false;
          newline(depth + 1);
          if (auto st = write(item, depth + 1); !st) return st;
        }
        newline(depth);
        out += ']';
        return {};
      }
      case Value::value_t::object: {
        if (v.empty()) {
          out += "{}";
          return {};
        }
        std::vector<std::pair<const std::string*, const Value*>> members;
        members.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
        if (order_ == KeyOrder::Sorted)
          std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
        out += '{';
        bool first = true;
        for (const auto& [key, value] : members) {
          if (!first) out += ',';
          first = false;
          newline(depth + 1);
          AppendString(out, *key);
          out += pretty_ ? ": " : ":";
          if (auto st = write(*value, depth + 1); !st) return st;
        }
        newline(depth);
        out += '}';
        return {};
      }
    }
    return {};
  }

  std::string out;

 private:
  void newline(int depth) {
    if (!pretty_) return;
    out += '\n';
    out += prefix_;
    for (int i = 0; i < depth; ++i) out += indent_;
  }

  KeyOrder order_;
  std::string_view prefix_;
  std::string_view indent_;
  bool pretty_;
};

}  // namespace

// The ASCII bytes written as they are.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int b = 0x20; b < 0x80; ++b) t[b] = b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
  return t;
}();

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // A run of bytes that need no escape goes in at once.
    size_t plain = i;
    while (plain < s.size() && kPlainByte[static_cast<unsigned char>(s[plain])]) ++plain;
    if (plain > i) {
      out.append(s.data() + i, plain - i);
      i = plain;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': appendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20) appendUnicodeEscape(out, c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t size = 0;
    char32_t r = unicode::decodeRune(s, i, size);
    if (r == unicode::kRuneError && size == 1) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      appendUnicodeEscape(out, static_cast<unsigned>(r));
    } else {
      out.append(s.substr(i, size));
    }
    i += size;
  }
  out += '"';
}

Result<std::string> FormatFloat(double v) {
  if (std::isnan(v) || std::isinf(v)) return fail("json: unsupported value: " + formatFloat(v, 'g', -1));
  double a = std::fabs(v);
  char fmt = 'f';
  if (a != 0 && (a < 1e-6 || a >= 1e21)) fmt = 'e';
  std::string s = formatFloat(v, fmt, -1);
  if (fmt == 'e') {
    // Go writes 1e-07 as 1e-7.
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  return s;
}

Result<std::string> Marshal(const Value& value, KeyOrder order) {
  Encoder e(order, "", "", false);
  if (auto st = e.write(value, 0); !st) return fail(st.error());
  return std::move(e.out);
}

Result<std::string> MarshalIndent(const Value& value, std::string_view prefix, std::string_view indent,
                                  KeyOrder order) {
  Encoder e(order, prefix, indent, true);
  if (auto st = e.write(value, 0); !st) return fail(st.error());
  return std::move(e.out);
}

Result<Value> Parse(std::string_view text) {
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const Value::exception& e) {
    return fail(std::string(e.what()));
  }
}

std::string StringMember(const Value& v, const std::string& key) {
  if (!v.is_object()) return "";
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace korvatine::json
