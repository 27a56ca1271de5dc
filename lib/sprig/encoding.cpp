// Encoding functions: Base64, Base32 and JSON as Go's encoding packages write and read them.

#include <cmath>
#include <cstdio>

#include "lib/format/format.hpp"
#include "lib/hash/hash.hpp"
#include "lib/json/escape.hpp"
#include "lib/sprig/internal.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::sprig::detail {

namespace {

// ---------------------------------------------------------------- base64 / base32

const char* const kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A character's position is its 5-bit value. b32decode searches this same table, so lower-case
// letters are refused.
const char* const kB32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// An encoded text with its line breaks taken out, remembering where each
// byte stood so errors can name the offset in the text as given.
struct LineFree {
  std::string text;
  // Runs parallel to text: origin[k] is the position in given of text[k].
  std::vector<size_t> origin;
  // A view, so the caller's text must outlive this object.
  std::string_view given;

  explicit LineFree(std::string_view in) : given(in) {
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '\n' || in[i] == '\r') continue;
      text += in[i];
      origin.push_back(i);
    }
  }
  // For "QU\nJD", index 2 of the cleaned text is the J, which stood at offset 3. An index past the
  // cleaned text maps to the length of the original.
  size_t inputOffset(size_t at) const { return at < origin.size() ? origin[at] : given.size(); }
};

// Go's base64.StdEncoding.DecodeString (line breaks are ignored; padding required).
Result<std::string> b64decode(std::string_view in) {
  LineFree input(in);
  const std::string& clean = input.text;
  auto bad = [&](size_t at) { return fail(format("illegal base64 data at input byte %d", input.inputOffset(at))); };
  std::string out;
  size_t i = 0;
  while (i < clean.size()) {
    // Collects up to four 6-bit values. The inner loop stops early at a '=' or at the end of the
    // text, and n tells how many were read.
    unsigned vals[4];
    int n = 0;
    size_t start = i;
    for (; n < 4 && i < clean.size(); ++i) {
      char c = clean[i];
      if (c == '=') break;
      const char* p = std::strchr(kB64, c);
      // strchr also finds the terminating zero of the table, so a NUL byte in the input has to be
      // refused separately.
      if (!p || c == 0) return bad(i);
      vals[n++] = static_cast<unsigned>(p - kB64);
    }
    if (n == 4) {
      // Four times six bits make three bytes: "TWFu" has the values 19, 22, 5 and 46 and decodes
      // to "Man".
      unsigned v = (vals[0] << 18) | (vals[1] << 12) | (vals[2] << 6) | vals[3];
      out += static_cast<char>(v >> 16);
      out += static_cast<char>((v >> 8) & 0xFF);
      out += static_cast<char>(v & 0xFF);
      continue;
    }
    // Short quantum: it must be padded to four and be the end of input.
    if (i >= clean.size()) return bad(n == 0 ? start : i);
    // One character carries only six bits, too few for a byte, and a group may not begin with
    // padding.
    if (n < 2) return bad(i);
    size_t pads = 4 - static_cast<size_t>(n);
    for (size_t k = 0; k < pads; ++k) {
      if (i + k >= clean.size() || clean[i + k] != '=') return bad(i + k >= clean.size() ? clean.size() : i + k);
    }
    // Padding ends the text, so the first character after it is the one reported.
    if (i + pads != clean.size()) return bad(i + pads);
    // vals[2] is read only when it was filled. Two characters give one byte and three give two;
    // bits below the last whole byte are dropped unchecked, so "TQ==" and "TR==" both decode to
    // "M".
    unsigned v = (vals[0] << 18) | (vals[1] << 12) | (n > 2 ? vals[2] << 6 : 0);
    out += static_cast<char>(v >> 16);
    if (n == 3) out += static_cast<char>((v >> 8) & 0xFF);
    i = clean.size();
  }
  return out;
}

std::string b32encode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); i += 5) {
    std::uint64_t v = 0;
    size_t n = std::min<size_t>(5, in.size() - i);
    // Packs the group into 40 bits with the first byte on top; bytes missing at the end count as
    // zero.
    for (size_t k = 0; k < 5; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(in[i + k]) : 0);
    // How many characters carry data for 0 to 5 input bytes; the rest of the eight are '='. One
    // byte needs two characters, so "f" becomes "MY======".
    static const size_t chars[] = {0, 2, 4, 5, 7, 8};
    for (size_t k = 0; k < 8; ++k) {
      if (k < chars[n]) out += kB32[(v >> (35 - 5 * k)) & 31];
      else out += '=';
    }
  }
  return out;
}

Result<std::string> b32decode(std::string_view in) {
  LineFree input(in);
  const std::string& clean = input.text;
  auto bad = [&](size_t at) { return fail(format("illegal base32 data at input byte %d", input.inputOffset(at))); };
  // Checked up front, so the inner loop can read eight characters without testing for the end. The
  // error points at the start of the incomplete group.
  if (clean.size() % 8 != 0) return bad(clean.size() / 8 * 8);
  std::string out;
  for (size_t i = 0; i < clean.size(); i += 8) {
    std::uint64_t v = 0;
    size_t n = 0;
    bool padding = false;
    for (size_t k = 0; k < 8; ++k) {
      char c = clean[i + k];
      if (c == '=') {
        // Padding is allowed in the last group only.
        if (i + 8 != clean.size()) return bad(i + k);
        padding = true;
        // Padding still shifts, so the data stays at the top of the 40 bits wherever it ends.
        v <<= 5;
        continue;
      }
      if (padding) return bad(i + k);
      const char* p = std::strchr(kB32, c);
      if (!p || c == 0) return bad(i + k);
      v = (v << 5) | static_cast<std::uint64_t>(p - kB32);
      ++n;
    }
    // Whole bytes held by n characters. Counts of 1, 3 and 6 are -1 because no number of input
    // bytes produces them.
    static const int bytesFor[] = {0, -1, 1, -1, 2, 3, -1, 4, 5};
    int bytes = bytesFor[n];
    // Characters cannot follow padding within a group, so i + n is the first padding position.
    if (bytes < 0) return bad(i + n);
    // Takes bytes from the top, starting at bit 32, and leaves out the zero bits that fill the
    // end.
    for (int k = 0; k < bytes; ++k) out += static_cast<char>((v >> (32 - 8 * k)) & 0xFF);
  }
  return out;
}

// ---------------------------------------------------------------- JSON out

void encodeString(std::string& out, std::string_view s, bool escapeHTML) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && (!escapeHTML || (c != '<' && c != '>' && c != '&'))) {
        out += static_cast<char>(c);
      } else {
        switch (c) {
          case '\\': out += "\\\\"; break;
          case '"': out += "\\\""; break;
          case '\b': out += "\\b"; break;
          case '\f': out += "\\f"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
      }
      ++i;
      continue;
    }
    size_t w = 1;
    char32_t r = unicode::decodeRune(s, i, w);
    // Width 1 marks a byte that is not valid UTF-8. A genuine U+FFFD in the text is three bytes
    // wide and is copied as it stands.
    if (r == unicode::kRuneError && w == 1) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, w));
    }
    i += w;
  }
  out += '"';
}

std::string jsonFloat(double f) {
  double a = std::fabs(f);
  char fmt = 'f';
  // Very small and very large numbers use an exponent, the rest plain digits; zero is kept out
  // because it is below the lower bound.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) fmt = 'e';
  std::string b = formatFloat(f, fmt, -1);
  if (fmt == 'e') {
    size_t n = b.size();
    // Drops the padding zero from a one-digit negative exponent, turning "1e-07" into "1e-7".
    // Positive exponents start at 21 here and have no such zero.
    if (n >= 4 && b[n - 4] == 'e' && b[n - 3] == '-' && b[n - 2] == '0') b.erase(n - 2, 1);
  }
  return b;
}

// Declared ahead because the two encoders call each other: encodeVal hands objects to encodeValue,
// which wraps the result and calls encodeVal again.
Status encodeValue(std::string& out, const Value& v, bool escapeHTML);

// Appends to out as it goes, so after a failure out holds a partial text. toJson then returns the
// error and drops that text.
Status encodeVal(std::string& out, const Val& v, bool escapeHTML) {
  switch (v.kind()) {
    case Val::Kind::Invalid:
    case Val::Kind::Nil: out += "null"; return {};
    case Val::Kind::Bool: out += v.boolean() ? "true" : "false"; return {};
    case Val::Kind::Int: out += std::to_string(v.intValue()); return {};
    case Val::Kind::Uint: out += std::to_string(v.uintValue()); return {};
    case Val::Kind::Float: {
      double f = v.floatValue();
      // JSON has no notation for NaN or infinity, so they are errors.
      if (std::isnan(f) || std::isinf(f)) return fail("json: unsupported value: " + formatFloat(f, 'g', -1));
      out += jsonFloat(f);
      return {};
    }
    case Val::Kind::Complex: return fail("json: unsupported type: " + v.typeName());
    case Val::Kind::String: encodeString(out, v.str(), escapeHTML); return {};
    case Val::Kind::List: {
      out += '[';
      bool first = true;
      for (const auto& x : v.items()) {
        if (!first) out += ',';
        first = false;
        if (auto st = encodeVal(out, x, escapeHTML); !st) return st;
      }
      out += ']';
      return {};
    }
    case Val::Kind::Map: {
      // A map without data is written as null, while one that exists but has no entries becomes
      // {}.
      if (!v.mapData()) {
        out += "null";
        return {};
      }
      out += '{';
      bool first = true;
      for (const auto& [k, x] : v.mapData()->entries) {
        if (!first) out += ',';
        first = false;
        encodeString(out, k, escapeHTML);
        out += ':';
        if (auto st = encodeVal(out, x, escapeHTML); !st) return st;
      }
      out += '}';
      return {};
    }
    case Val::Kind::Object: return encodeValue(out, v.object()->toValue(), escapeHTML);
    case Val::Kind::Func: return fail("json: unsupported type: " + v.typeName());
  }
  return {};
}

Status encodeValue(std::string& out, const Value& v, bool escapeHTML) { return encodeVal(out, Val(v), escapeHTML); }

// Go's json.Indent with an empty prefix.
std::string indentJSON(std::string_view compact, const std::string& indent) {
  std::string out;
  int depth = 0;
  bool inString = false;
  auto newline = [&] {
    out += '\n';
    for (int i = 0; i < depth; ++i) out += indent;
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (inString) {
      out += c;
      if (c == '\\') {
        // Copies the escaped character along with its backslash, so an escaped quote does not end
        // the string.
        out += compact[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; out += c; break;
      case '{':
      case '[':
        out += c;
        // Empty objects and arrays stay closed on one line, and depth is left alone.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        // The depth goes down before the line break so that the closing bracket lines up with the
        // line that opened it.
        --depth;
        newline();
        out += c;
        break;
      case ',': out += c; newline(); break;
      case ':': out += ": "; break;
      default: out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------- JSON in

class JsonReader {
 public:
  // Keeps only a view, so the text must live until parse returns.
  explicit JsonReader(std::string_view s) : s_(s) {}

  Result<Val> parse() {
    skipSpace();
    if (p_ >= s_.size()) return fail("unexpected end of JSON input");
    auto v = value("looking for beginning of value");
    if (!v) return v;
    skipSpace();
    // Only white space may follow the value, so "1 2" is an error.
    if (p_ < s_.size()) return bad("after top-level value");
    return v;
  }

 private:
  // Builds the message from the character at p_, so callers must leave p_ on the offending one. At
  // the end of the text it reports that instead.
  std::unexpected<Error> bad(std::string_view context) {
    if (p_ >= s_.size()) return fail("unexpected end of JSON input");
    return fail("invalid character " + quoteChar(s_[p_]) + " " + std::string(context));
  }
  static std::string quoteChar(char c) {
    // Both quote characters are spelled out because the result stands in single quotes: there '
    // needs a backslash and " does not, the reverse of a double-quoted string.
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string q = quote(std::string_view(&c, 1));
    return "'" + q.substr(1, q.size() - 2) + "'";
  }
  void skipSpace() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
  }
  Result<Val> value(std::string_view context) {
    if (p_ >= s_.size()) return fail("unexpected end of JSON input");
    // Nesting is bounded (more tightly than Go's 10000) so the recursion cannot exhaust the stack.
    if (++depth_ > 1000) return fail("exceeded max depth");
    // Lowers the depth again on every way out below, so neighbouring values do not add up and only
    // real nesting counts.
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth_};
    char c = s_[p_];
    // The first character settles the type. Callers skip white space beforehand, as none is
    // accepted here.
    switch (c) {
      case '{': return object();
      case '[': return array();
      case '"': {
        auto s = string();
        if (!s) return fail(s.error());
        return Val(*s);
      }
      case 't': return literal("true", Val(true));
      case 'f': return literal("false", Val(false));
      case 'n': return literal("null", Val::nil());
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return bad(context);
    }
  }
  Result<Val> literal(std::string_view word, Val v) {
    // Moves p_ along with the comparison so that bad names the character that differs: "trve"
    // complains about 'v' and expects 'u'.
    for (size_t i = 0; i < word.size(); ++i, ++p_) {
      if (p_ >= s_.size()) return fail("unexpected end of JSON input");
      if (s_[p_] != word[i]) {
        return bad("in literal " + std::string(word) + " (expecting " + quoteChar(word[i]) + ")");
      }
    }
    return v;
  }
  // Checks the JSON grammar by hand because strtod accepts more, such as hexadecimal and "inf".
  // Numbers come back as double, so integers beyond 2^53 may lose their last digits.
  Result<Val> number() {
    size_t start = p_;
    if (s_[p_] == '-') {
      ++p_;
      if (p_ >= s_.size()) return fail("unexpected end of JSON input");
      if (!(s_[p_] >= '0' && s_[p_] <= '9')) return bad("in numeric literal");
    }
    // A leading zero stands alone. In "01" the number ends after the 0, and the 1 is refused by
    // whatever reads on.
    if (s_[p_] == '0') {
      ++p_;
    } else {
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    }
    if (p_ < s_.size() && s_[p_] == '.') {
      ++p_;
      if (p_ >= s_.size()) return fail("unexpected end of JSON input");
      if (!(s_[p_] >= '0' && s_[p_] <= '9')) return bad("after decimal point in numeric literal");
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (p_ >= s_.size()) return fail("unexpected end of JSON input");
      if (!(s_[p_] >= '0' && s_[p_] <= '9')) return bad("in exponent of numeric literal");
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    }
    std::string text(s_.substr(start, p_ - start));
    // strtod sets errno on a range error but does not clear it, so an old value must go first.
    errno = 0;
    double d = std::strtod(text.c_str(), nullptr);
    // Underflow may set ERANGE as well but is accepted; only a result too large for a double is an
    // error.
    if (errno == ERANGE && std::isinf(d)) {
      return fail("json: cannot unmarshal number " + text + " into Go value of type float64");
    }
    return Val(d);
  }
  // Starts with p_ on the opening quote and leaves it behind the closing one. Serves both values
  // and object keys.
  Result<std::string> string() {
    ++p_;  // opening quote
    std::string out;
    for (;;) {
      if (p_ >= s_.size()) return fail("unexpected end of JSON input");
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        ++p_;
        return out;
      }
      // Raw control characters, line breaks included, must be written as escapes in JSON.
      if (c < 0x20) return bad("in string literal");
      if (c == '\\') {
        ++p_;
        if (p_ >= s_.size()) return fail("unexpected end of JSON input");
        // Steps past the escape letter at once, which is why the default case below steps back
        // before it reports the letter.
        char e = s_[p_++];
        if (auto simple = json::SimpleEscape(e)) {
          out += *simple;
          continue;
        }
        switch (e) {
          case 'u': {
            auto r = hex4();
            if (!r) return fail(r.error());
            char32_t cp = *r;
            if (cp >= 0xD800 && cp < 0xDC00) {
              // A surrogate pair, or a lone half that becomes U+FFFD.
              if (p_ + 1 < s_.size() && s_[p_] == '\\' && s_[p_ + 1] == 'u') {
                size_t save = p_;
                p_ += 2;
                auto lo = hex4();
                if (!lo) return fail(lo.error());
                if (*lo >= 0xDC00 && *lo < 0xE000) {
                  // Joins the ten low bits of each half: D83D and DE00 give 0x10000 + (0x3D << 10)
                  // + 0x200 = 0x1F600.
                  cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                } else {
                  cp = unicode::kRuneError;
                  // The second escape was not a low half, so it is put back and decoded on its own
                  // in the next round.
                  p_ = save;
                }
              } else {
                cp = unicode::kRuneError;
              }
            } else if (cp >= 0xDC00 && cp < 0xE000) {
              cp = unicode::kRuneError;
            }
            unicode::appendRune(out, cp);
            break;
          }
          default: --p_; return bad("in string escape code");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++p_;
        continue;
      }
      size_t w = 1;
      char32_t r = unicode::decodeRune(s_, p_, w);
      // Invalid UTF-8 is replaced byte by byte, not refused.
      if (r == unicode::kRuneError && w == 1) out += "\uFFFD";
      else out.append(s_.substr(p_, w));
      p_ += w;
    }
  }
  // Reads exactly four digits and leaves p_ behind them, or on the first character that is not a
  // hexadecimal digit.
  Result<char32_t> hex4() {
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ >= s_.size()) return fail("unexpected end of JSON input");
      char h = s_[p_];
      int d;
      if (h >= '0' && h <= '9') d = h - '0';
      else if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
      else return bad("in \\u hexadecimal character escape");
      v = v * 16 + static_cast<char32_t>(d);
      ++p_;
    }
    return v;
  }
  Result<Val> object() {
    ++p_;
    std::map<std::string, Val> m;
    skipSpace();
    // The empty object is handled before the loop, so after a comma a key is required and {"a":1,}
    // is an error.
    if (p_ < s_.size() && s_[p_] == '}') {
      ++p_;
      return Val::map(std::move(m));
    }
    for (;;) {
      skipSpace();
      if (p_ >= s_.size()) return fail("unexpected end of JSON input");
      if (s_[p_] != '"') return bad("looking for beginning of object key string");
      auto key = string();
      if (!key) return fail(key.error());
      skipSpace();
      if (p_ >= s_.size()) return fail("unexpected end of JSON input");
      if (s_[p_] != ':') return bad("after object key");
      ++p_;
      skipSpace();
      auto v = value("looking for beginning of value");
      if (!v) return v;
      // A repeated key overwrites the earlier value, so the last one counts.
      m[*key] = *v;
      skipSpace();
      if (p_ >= s_.size()) return fail("unexpected end of JSON input");
      if (s_[p_] == ',') {
        ++p_;
        continue;
      }
      if (s_[p_] == '}') {
        ++p_;
        return Val::map(std::move(m));
      }
      return bad("after object key:value pair");
    }
  }
  Result<Val> array() {
    ++p_;
    std::vector<Val> items;
    skipSpace();
    // As in object, only an empty array may close here; in [1,] the bracket reaches value and is
    // refused.
    if (p_ < s_.size() && s_[p_] == ']') {
      ++p_;
      return Val::list(std::move(items));
    }
    for (;;) {
      skipSpace();
      auto v = value("looking for beginning of value");
      if (!v) return v;
      items.push_back(*v);
      skipSpace();
      if (p_ >= s_.size()) return fail("unexpected end of JSON input");
      if (s_[p_] == ',') {
        ++p_;
        continue;
      }
      if (s_[p_] == ']') {
        ++p_;
        return Val::list(std::move(items));
      }
      return bad("after array element");
    }
  }

  std::string_view s_;
  // Index of the next unread byte.
  size_t p_ = 0;
  // Number of value calls now open; scalars count as a level too.
  int depth_ = 0;
};

Result<std::string> toJson(const Val& v, bool escapeHTML) {
  std::string out;
  if (auto st = encodeVal(out, v, escapeHTML); !st) return fail(st.error());
  return out;
}

}  // namespace

void addEncoding(FuncMap& m) {
  m["b64enc"] = fn([](std::string v) { return hash::Base64Encode(v); });
  m["b64dec"] = fn([](std::string v) {
    auto d = b64decode(v);
    // A failed decode returns the error message as the text, so a template cannot tell it from
    // decoded data by type. b32dec does the same.
    return d ? *d : d.error().message();
  });
  m["b32enc"] = fn([](std::string v) { return b32encode(v); });
  m["b32dec"] = fn([](std::string v) {
    auto d = b32decode(v);
    return d ? *d : d.error().message();
  });

  // The plain JSON functions hide errors: the writers give empty text and fromJson gives nil.
  // Their must counterparts pass the error on.
  m["toJson"] = fn([](Val v) {
    auto s = toJson(v, true);
    return s ? *s : std::string();
  });
  m["mustToJson"] = fn([](Val v) { return toJson(v, true); });
  m["toPrettyJson"] = fn([](Val v) {
    auto s = toJson(v, true);
    // Indenting runs only on a finished encoding, as indentJSON relies on well-formed input.
    return s ? indentJSON(*s, "  ") : std::string();
  });
  m["mustToPrettyJson"] = fn([](Val v) -> Result<std::string> {
    auto s = toJson(v, true);
    if (!s) return s;
    return indentJSON(*s, "  ");
  });
  // Leaves <, > and & as they are, for output that does not go into HTML.
  m["toRawJson"] = fn([](Val v) {
    auto s = toJson(v, false);
    return s ? *s : std::string();
  });
  m["mustToRawJson"] = fn([](Val v) { return toJson(v, false); });
  m["fromJson"] = fn([](std::string v) {
    auto r = JsonReader(v).parse();
    // A valid null also gives nil, so only mustFromJson can tell it from bad input.
    return r ? *r : Val::nil();
  });
  m["mustFromJson"] = fn([](std::string v) { return JsonReader(v).parse(); });
}

}  // namespace korvatine::sprig::detail
