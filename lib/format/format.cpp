/*
 * Turns typed operands into text by Go's rules, and quotes and unquotes strings. vformat parses
 * each verb into a Spec, takes operands from left to right through one index, has formatArg write
 * the text and then pads it. formatArg recurses through formatCompound for lists and maps, and
 * gives a verb that does not suit its operand to badVerb, so misuse shows in the output. Except in
 * fixed notation with a given precision, finite floats pass through decimalOf, which rounds them
 * before fmtE or fmtF lays out the digits. verrorf walks the format again to find the errors to
 * wrap.
 */
#include "lib/format/format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/unicode/unicode.hpp"

namespace korvatine {

// The message goes into s_ so that the text verbs treat an error like a string, while err_ keeps a
// copy of the error itself, from which verrorf gets the identity to wrap.
Arg::Arg(const Error& e) : kind_(Kind::Error), type_("*errors.errorString"), s_(e.message()) {
  err_ = std::make_shared<const Error>(e);
}

// Converts a whole tree: arrays and objects build an Arg for each child, which recurses through
// this constructor. The type names set here are what %T and the bad-verb text print.
Arg::Arg(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      kind_ = Kind::Nil;
      type_ = "<nil>";
      break;
    case Value::value_t::boolean:
      kind_ = Kind::Bool;
      type_ = "bool";
      b_ = v.get<bool>();
      break;
    case Value::value_t::number_integer:
      kind_ = Kind::Int;
      type_ = "int";
      i_ = v.get<std::int64_t>();
      break;
    case Value::value_t::number_unsigned:
      kind_ = Kind::Uint;
      type_ = "uint64";
      u_ = v.get<std::uint64_t>();
      break;
    case Value::value_t::number_float:
      kind_ = Kind::Float;
      type_ = "float64";
      f_ = v.get<double>();
      break;
    case Value::value_t::string:
      kind_ = Kind::String;
      type_ = "string";
      s_ = v.get_ref<const std::string&>();
      break;
    case Value::value_t::array:
      kind_ = Kind::List;
      type_ = "[]interface {}";
      for (const auto& x : v) items_.emplace_back(Arg(x));
      break;
    case Value::value_t::object:
      kind_ = Kind::Map;
      type_ = "map[string]interface {}";
      for (const auto& [k, x] : v.items()) entries_.emplace_back(Arg(std::string(k)), Arg(x));
      sortEntries();
      break;
    default:
      kind_ = Kind::String;
      type_ = "[]uint8";
      s_ = v.dump();
      break;
  }
}

// The Stringer kind takes the same verbs as a string, but isString() is false for it, so vsprint
// sets a blank between it and a neighbour that is not a string either.
Arg Arg::stringer(std::string text, std::string typeName) {
  Arg a;
  a.kind_ = Kind::Stringer;
  a.type_ = std::move(typeName);
  a.s_ = std::move(text);
  return a;
}

// Gives maps a repeatable print order, which an unordered_map does not have by itself. Numeric
// keys compare by value, so 9 comes before 10, where a comparison as text would put "10" first;
// false comes before true.
void Arg::sortEntries() {
  std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    const Arg& x = a.first;
    const Arg& y = b.first;
    if (x.kind() == Kind::Int && y.kind() == Kind::Int) return x.intValue() < y.intValue();
    if (x.kind() == Kind::Uint && y.kind() == Kind::Uint) return x.uintValue() < y.uintValue();
    if (x.kind() == Kind::Float && y.kind() == Kind::Float) return x.floatValue() < y.floatValue();
    if (x.kind() == Kind::Bool && y.kind() == Kind::Bool) return !x.boolValue() && y.boolValue();
    return x.text() < y.text();
  });
}

// ---------------------------------------------------------------- floats

namespace {

// For example, 123.45 is held as digits "12345" with dp 3, and 0.05 as digits "5" with dp -1.
struct Decimal {
  std::string digits;  // significant digits, no leading zeros ("0" for zero)
  int dp = 0;          // decimal point position: value = 0.digits * 10^dp
  bool neg = false;
};

// Shortest (prec < 0) or `prec` significant digits of v, correctly rounded.
Decimal decimalOf(double v, int prec, int bitSize) {
  Decimal d;
  d.neg = std::signbit(v);
  double a = std::fabs(v);
  // Scientific notation writes one digit before the point, so `prec` significant digits need prec
  // - 1 after it.
  int p = std::max(prec - 1, 0);
  // Room for every requested digit, the point and the exponent.
  std::string buf(static_cast<size_t>(prec < 0 ? 0 : p) + 64, '\0');
  std::to_chars_result r;
  char* first = buf.data();
  char* last = buf.data() + buf.size();
  if (prec < 0) {
    // The shortest text depends on the type: as a float, 0.1f gives the single digit 1, but
    // widened to double it would need many more digits to be told from its neighbours.
    if (bitSize == 32) r = std::to_chars(first, last, static_cast<float>(a), std::chars_format::scientific);
    else r = std::to_chars(first, last, a, std::chars_format::scientific);
  } else {
    r = std::to_chars(first, last, a, std::chars_format::scientific, p);
  }
  std::string_view s(first, static_cast<size_t>(r.ptr - first));
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  std::string_view expText = s.substr(e + 1);
  // std::from_chars takes a minus sign but no plus sign, so the plus of "e+02" has to go first.
  if (!expText.empty() && expText[0] == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp);
  for (char c : mant)
    if (c != '.') d.digits.push_back(c);
  // Zero is reduced to one digit with the point after it, whatever precision was asked for; fmtE
  // and fmtF fill in the zeros that are still needed.
  if (a == 0) {
    d.digits = "0";
    d.dp = 1;
    if (prec < 0) return d;
    return d;
  }
  // The exponent counts from after the first digit and dp from before it, hence the 1: 1.2345e+02
  // has exponent 2 and dp 3.
  d.dp = exp + 1;
  if (prec < 0) {
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  }
  return d;
}

// The exponent has a sign and at least two digits: 6 gives "e+06", -7 gives "e-07" and 100 gives
// "e+100".
std::string expText(int exp, char e) {
  std::string out(1, e);
  if (exp < 0) {
    out += '-';
    exp = -exp;
  } else {
    out += '+';
  }
  if (exp < 10) out += '0';
  out += std::to_string(exp);
  return out;
}

// Here `prec` counts the digits after the point, and a negative one means all that d holds. Extra
// digits are cut without rounding, so the caller must ask decimalOf for exactly prec + 1 digits.
// Padding matters for zero, which arrives as one digit: with prec 2 it becomes "0.00e+00".
std::string fmtE(const Decimal& d, int prec, char e) {
  std::string out;
  if (d.neg) out += '-';
  out += d.digits[0];
  std::string rest = d.digits.substr(1);
  if (prec < 0) prec = static_cast<int>(rest.size());
  while (static_cast<int>(rest.size()) < prec) rest += '0';
  rest.resize(static_cast<size_t>(prec));
  if (prec > 0) out += "." + rest;
  int exp = d.digits == "0" ? 0 : d.dp - 1;
  out += expText(exp, e);
  return out;
}

// Positions outside the stored digits print as 0. Digits "12" with dp 4 give "1200"; digits "5"
// with dp -1 and prec 2 give "0.05", since j runs over -1 and 0. Like fmtE, it cuts and never
// rounds.
std::string fmtF(const Decimal& d, int prec) {
  std::string out;
  if (d.neg) out += '-';
  // integer part
  if (d.dp > 0) {
    for (int i = 0; i < d.dp; ++i) out += i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<size_t>(i)] : '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i) {
      int j = d.dp + i;
      out += (j < 0 || j >= static_cast<int>(d.digits.size())) ? '0' : d.digits[static_cast<size_t>(j)];
    }
  }
  return out;
}

}  // namespace

// The limit lies halfway between the largest float and 2^128, so values below it still round to a
// finite float. NaN and infinities skip the test and go through the plain cast.
float toFloat32(double v) {
  // Beyond the largest float (after rounding) a Go conversion gives an infinity.
  if (std::isfinite(v) && std::fabs(v) >= 0x1.ffffffp127) return std::copysign(HUGE_VALF, static_cast<float>(v > 0 ? 1 : -1));
  return static_cast<float>(v);
}

// Rounding to float comes first, so that every later step sees the value a 32-bit variable would
// hold. NaN and the infinities must leave before decimalOf, which expects digits and an exponent
// in the text it parses.
std::string formatFloat(double v, char fmt, int prec, int bitSize) {
  if (bitSize == 32) v = toFloat32(v);
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  switch (fmt) {
    case 'e':
    case 'E': {
      // For 'e' the precision counts digits after the point, while decimalOf counts all
      // significant digits, so it needs one more.
      Decimal d = decimalOf(v, prec < 0 ? -1 : prec + 1, bitSize);
      return fmtE(d, prec, fmt);
    }
    case 'f':
    case 'F': {
      if (prec < 0) {
        Decimal d = decimalOf(v, -1, bitSize);
        // Just enough decimals to show every digit: 0.001 has one digit and dp -2, so it gets 3
        // decimals; 1200 has two digits and dp 4, so it gets none.
        return fmtF(d, std::max(static_cast<int>(d.digits.size()) - d.dp, 0));
      }
      // 310 integer digits at most, then the point and `prec` digits.
      std::string buf(static_cast<size_t>(prec) + 330, '\0');
      auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, prec);
      buf.resize(static_cast<size_t>(r.ptr - buf.data()));
      return buf;
    }
    case 'g':
    case 'G': {
      bool shortest = prec < 0;
      // For 'g' the precision counts significant digits, and there must be at least one.
      if (prec == 0) prec = 1;
      Decimal d = decimalOf(v, shortest ? -1 : prec, bitSize);
      int eprec = prec;
      int nd = static_cast<int>(d.digits.size());
      if (shortest) eprec = 6;
      else if (eprec > nd && nd >= d.dp) eprec = nd;
      int exp = d.dp - 1;
      if (d.digits == "0") exp = 0;
      // Very small or large exponents take the 'e' layout; shortest output uses 6 as its upper
      // limit. So 123456 (exponent 5) stays "123456", while 1000000 (exponent 6) becomes "1e+06".
      // With precision 3, 1200 has exponent 3 and becomes "1.2e+03".
      if (exp < -4 || exp >= eprec) {
        int p = shortest ? nd - 1 : prec - 1;
        if (!shortest) {
          // %g drops trailing zeros.
          Decimal t = d;
          while (t.digits.size() > 1 && t.digits.back() == '0') t.digits.pop_back();
          p = static_cast<int>(t.digits.size()) - 1;
          return fmtE(t, p, fmt == 'g' ? 'e' : 'E');
        }
        return fmtE(d, p, fmt == 'g' ? 'e' : 'E');
      }
      // Dropping trailing zeros leaves dp alone, so the value does not change: 1200 at precision 6
      // goes from "120000" to "12", still with dp 4, and fmtF puts the two integer zeros back.
      Decimal t = d;
      if (!shortest)
        while (t.digits.size() > 1 && t.digits.back() == '0') t.digits.pop_back();
      int fp = std::max(static_cast<int>(t.digits.size()) - t.dp, 0);
      return fmtF(t, fp);
    }
    default:
      return "%" + std::string(1, fmt);
  }
}

// ---------------------------------------------------------------- quoting

namespace {

void appendQuotedRune(std::string& out, char32_t r, size_t width, char quoteChar, bool asciiOnly) {
  if (r == static_cast<char32_t>(quoteChar) || r == U'\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (asciiOnly) {
    if (r < 0x80 && unicode::isPrint(r)) {
      out += static_cast<char>(r);
      return;
    }
  } else if (unicode::isPrint(r)) {
    unicode::appendRune(out, r);
    return;
  }
  char buf[16];
  switch (r) {
    case U'\a': out += "\\a"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\v': out += "\\v"; return;
    default: break;
  }
  if (r < U' ' || r == 0x7f) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
  }
  (void)width;
  out += buf;
}

std::string quoteWith(std::string_view s, char q, bool asciiOnly) {
  std::string out;
  out.reserve(s.size() + 2);
  out += q;
  for (size_t i = 0; i < s.size();) {
    // Printable ASCII but the quote and the backslash stands as it is.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f && c != static_cast<unsigned char>(q) && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t sz;
    char32_t r = unicode::decodeRune(s, i, sz);
    // The size tells an undecodable byte from kRuneError properly encoded in the text, which takes
    // more than one byte. Only the bad byte is written as \xNN and skipped, so decoding starts
    // again at the very next byte.
    if (r == unicode::kRuneError && sz == 1) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      i += 1;
      continue;
    }
    appendQuotedRune(out, r, sz, q, asciiOnly);
    i += sz;
  }
  out += q;
  return out;
}

}  // namespace

std::string quote(std::string_view s) { return quoteWith(s, '"', false); }
std::string quoteToASCII(std::string_view s) { return quoteWith(s, '"', true); }

// Checks the delimiters, then decodes the inside from left to right. Any malformed escape fails
// the whole call, so no partial text is returned.
Result<std::string> unquote(std::string_view s) {
  if (s.size() < 2) return fail("invalid syntax");
  char q = s.front();
  if (q != s.back() || (q != '"' && q != '\'' && q != '`')) return fail("invalid syntax");
  std::string_view in = s.substr(1, s.size() - 2);
  if (q == '`') {
    // Backquoted text has no escapes, so a backquote inside can't be part of it. Carriage returns
    // are dropped and all other bytes are kept.
    if (in.find('`') != std::string_view::npos) return fail("invalid syntax");
    std::string out;
    for (char c : in)
      if (c != '\r') out += c;
    return out;
  }
  std::string out;
  for (size_t i = 0; i < in.size();) {
    char c = in[i];
    if (c == q || c == '\n') return fail("invalid syntax");
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A lone backslash at the end means that the closing quote was itself escaped, as in "\", so
    // the literal is not closed.
    if (i + 1 >= in.size()) return fail("invalid syntax");
    char e = in[i + 1];
    i += 2;
    // Reads exactly n hex digits from i, which already stands past the escape letter, and moves i
    // on only if all are valid. Eight digits just fill the 32 bits of v.
    auto hex = [&](size_t n) -> Result<std::uint32_t> {
      if (i + n > in.size()) return fail("invalid syntax");
      std::uint32_t v = 0;
      for (size_t k = 0; k < n; ++k) {
        char h = in[i + k];
        v <<= 4;
        if (h >= '0' && h <= '9') v |= static_cast<std::uint32_t>(h - '0');
        else if (h >= 'a' && h <= 'f') v |= static_cast<std::uint32_t>(h - 'a' + 10);
        else if (h >= 'A' && h <= 'F') v |= static_cast<std::uint32_t>(h - 'A' + 10);
        else return fail("invalid syntax");
      }
      i += n;
      return v;
    };
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '\'':
      case '"':
        // Only the enclosing quote may be escaped: \' is an error inside double quotes, and \"
        // inside single quotes.
        if (e != q) return fail("invalid syntax");
        out += e;
        break;
      case 'x': {
        auto v = hex(2);
        if (!v) return fail(v.error());
        out += static_cast<char>(*v);
        break;
      }
      case 'u':
      case 'U': {
        auto v = hex(e == 'u' ? 4 : 8);
        if (!v) return fail(v.error());
        // Surrogate halves and values above the Unicode maximum are not characters and have no
        // valid UTF-8 form.
        if (*v > 0x10FFFF || (*v >= 0xD800 && *v < 0xE000)) return fail("invalid syntax");
        unicode::appendRune(out, *v);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          // An octal escape has exactly three digits, the first of which is already in e. \101
          // gives 1*64 + 0*8 + 1 = 65, the letter A; \400 gives 256, which does not fit a byte and
          // is refused.
          if (i + 2 > in.size()) return fail("invalid syntax");
          int v = e - '0';
          for (int k = 0; k < 2; ++k) {
            char o = in[i++];
            if (o < '0' || o > '7') return fail("invalid syntax");
            v = v * 8 + (o - '0');
          }
          if (v > 255) return fail("invalid syntax");
          out += static_cast<char>(v);
          break;
        }
        return fail("invalid syntax");
    }
  }
  // A single-quoted literal must hold exactly one character, counted after the escapes are
  // decoded, so both '' and 'ab' fail.
  if (q == '\'' && unicode::runeCount(out) != 1) return fail("invalid syntax");
  return out;
}

// ---------------------------------------------------------------- printf

namespace {

struct Spec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int prec = -1;
};

// Width counts characters, not bytes, and never shortens the text. Zeros go after a sign or 0x
// prefix of a number, so "-42" at width 6 becomes "-00042" and not "000-42".
std::string pad(std::string s, const Spec& sp, bool numeric) {
  if (sp.width < 0) return s;
  size_t n = unicode::runeCount(s);
  if (n >= static_cast<size_t>(sp.width)) return s;
  size_t fill = static_cast<size_t>(sp.width) - n;
  if (sp.minus) return s + std::string(fill, ' ');
  if (sp.zero) {
    size_t at = 0;
    if (numeric && !s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) at = 1;
    if (numeric && s.size() > at + 1 && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X')) at += 2;
    return s.substr(0, at) + std::string(fill, '0') + s.substr(at);
  }
  return std::string(fill, ' ') + s;
}

// Takes sign and magnitude apart, so a negative number in hex prints as a minus sign and its
// absolute value, not as its two's complement bits.
std::string intText(bool neg, std::uint64_t mag, char verb, const Spec& sp) {
  std::string digits;
  int base = 10;
  bool upper = false;
  switch (verb) {
    case 'x': base = 16; break;
    case 'X': base = 16; upper = true; break;
    case 'o': case 'O': base = 8; break;
    case 'b': base = 2; break;
    default: break;
  }
  if (mag == 0) digits = "0";
  // Digits come out lowest first and are reversed afterwards: 26 in base 16 gives 'a', then '1',
  // and ends as "1a".
  while (mag) {
    int dgt = static_cast<int>(mag % static_cast<std::uint64_t>(base));
    digits.push_back(static_cast<char>(dgt < 10 ? '0' + dgt : (upper ? 'A' : 'a') + dgt - 10));
    mag /= static_cast<std::uint64_t>(base);
  }
  std::reverse(digits.begin(), digits.end());
  // For integers the precision is a minimum number of digits: 7 with precision 3 becomes "007".
  // With precision 0, the value 0 has no digits at all.
  if (sp.prec >= 0) {
    if (sp.prec == 0 && digits == "0") digits.clear();
    if (static_cast<int>(digits.size()) < sp.prec) digits.insert(0, static_cast<size_t>(sp.prec) - digits.size(), '0');
  }
  std::string prefix;
  if (verb == 'O') prefix = "0o";
  if (sp.sharp) {
    if (base == 16) prefix = upper ? "0X" : "0x";
    else if (base == 8 && (digits.empty() || digits[0] != '0')) prefix = "0";
    else if (base == 2) prefix = "0b";
  }
  std::string sign;
  if (neg) sign = "-";
  else if (sp.plus) sign = "+";
  else if (sp.space) sign = " ";
  return sign + prefix + digits;
}

std::string badVerb(char verb, const Arg& a);

std::string formatArg(const Arg& a, char verb, const Spec& sp, bool& numeric);

// The verb and flags apply to each element, so a mismatch is reported inside the brackets: %d on a
// list holding the string a gives "[%!d(string=a)]".
std::string formatCompound(const Arg& a, char verb, const Spec& sp) {
  std::string out;
  bool num;
  if (a.kind() == Arg::Kind::List) {
    out = "[";
    for (size_t i = 0; i < a.items().size(); ++i) {
      if (i) out += ' ';
      out += formatArg(a.items()[i], verb, sp, num);
    }
    out += "]";
  } else {
    out = "map[";
    for (size_t i = 0; i < a.entries().size(); ++i) {
      if (i) out += ' ';
      out += formatArg(a.entries()[i].first, verb, sp, num);
      out += ':';
      out += formatArg(a.entries()[i].second, verb, sp, num);
    }
    out += "]";
  }
  return out;
}

// Writes the operand without width; padding is left to the caller. `numeric` tells the caller
// whether padding zeros must go behind a sign or prefix.
std::string formatArg(const Arg& a, char verb, const Spec& sp, bool& numeric) {
  numeric = false;
  if (verb == 'T') return a.typeName();
  switch (a.kind()) {
    case Arg::Kind::Nil:
      if (verb == 'v') return "<nil>";
      return badVerb(verb, a);
    case Arg::Kind::Bool:
      if (verb == 'v' || verb == 't') return a.boolValue() ? "true" : "false";
      return badVerb(verb, a);
    case Arg::Kind::Int:
    case Arg::Kind::Uint: {
      bool neg = a.kind() == Arg::Kind::Int && a.intValue() < 0;
      // The smallest int64 has no positive counterpart, so negating it directly would overflow.
      // Adding 1 first gives 2^63 - 1 after negation, and the last 1 is added in unsigned
      // arithmetic.
      std::uint64_t mag = a.kind() == Arg::Kind::Uint
                              ? a.uintValue()
                              : (neg ? static_cast<std::uint64_t>(-(a.intValue() + 1)) + 1
                                     : static_cast<std::uint64_t>(a.intValue()));
      switch (verb) {
        case 'v': case 'd': case 'x': case 'X': case 'o': case 'O': case 'b':
          numeric = true;
          return intText(neg, mag, verb == 'v' ? 'd' : verb, sp);
        case 'c': {
          std::string s;
          unicode::appendRune(s, static_cast<char32_t>(mag));
          return s;
        }
        case 'q': {
          std::string s;
          unicode::appendRune(s, static_cast<char32_t>(mag));
          return quoteWith(s, '\'', false);
        }
        case 'U': {
          char buf[32];
          std::snprintf(buf, sizeof buf, "U+%04llX", static_cast<unsigned long long>(mag));
          return buf;
        }
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        default:
          return badVerb(verb, a);
      }
    }
    case Arg::Kind::Float: {
      numeric = true;
      std::string s;
      // floatValue() is a double for both float types, so the type name is what remains to show
      // that the operand was a float and needs the shorter digits.
      int bits = a.typeName() == "float32" ? 32 : 64;
      // Without a precision, %e and %f use 6 decimals, while %v and %g pass -1 on and get the
      // shortest text that reads back as the same value.
      switch (verb) {
        case 'v': s = formatFloat(a.floatValue(), 'g', sp.prec, bits); break;
        case 'e': case 'E': s = formatFloat(a.floatValue(), verb, sp.prec < 0 ? 6 : sp.prec, bits); break;
        case 'f': case 'F': s = formatFloat(a.floatValue(), 'f', sp.prec < 0 ? 6 : sp.prec, bits); break;
        case 'g': case 'G': s = formatFloat(a.floatValue(), verb, sp.prec, bits); break;
        default: numeric = false; return badVerb(verb, a);
      }
      if (sp.plus && !s.empty() && s[0] != '-' && s[0] != '+') s = "+" + s;
      else if (sp.space && !s.empty() && s[0] != '-' && s[0] != '+') s = " " + s;
      else if (!sp.plus && s == "+Inf") s = "+Inf";
      return s;
    }
    case Arg::Kind::String:
    case Arg::Kind::Error:
    case Arg::Kind::Stringer: {
      const std::string& t = a.text();
      switch (verb) {
        case 'v': case 's': case 'w': {
          // Precision counts characters, so the cut never splits a multi-byte one: %.2s of "héllo"
          // keeps "hé", which is three bytes.
          if (sp.prec >= 0) {
            std::string out;
            size_t i = 0;
            for (int n = 0; n < sp.prec && i < t.size(); ++n) {
              size_t sz;
              unicode::decodeRune(t, i, sz);
              i += sz;
            }
            return t.substr(0, i);
          }
          return t;
        }
        case 'q':
          if (sp.sharp && t.find('`') == std::string::npos) return "`" + t + "`";
          return sp.plus ? quoteToASCII(t) : quote(t);
        // Hex output works on bytes, not characters: "hi" gives "6869", or "68 69" with the space
        // flag.
        case 'x': case 'X': {
          std::string out;
          char buf[4];
          for (size_t i = 0; i < t.size(); ++i) {
            if (sp.space && i) out += ' ';
            std::snprintf(buf, sizeof buf, verb == 'x' ? "%02x" : "%02X", static_cast<unsigned char>(t[i]));
            out += buf;
          }
          return out;
        }
        default:
          return badVerb(verb, a);
      }
    }
    case Arg::Kind::List:
    case Arg::Kind::Map:
      return formatCompound(a, verb, sp);
  }
  return "";
}

// The value is printed with %v, which every kind accepts, so the mutual recursion with formatArg
// ends. An empty Spec keeps the flags of the failed verb out of the message: %d with the string x
// gives "%!d(string=x)".
std::string badVerb(char verb, const Arg& a) {
  std::string out = "%!";
  out += verb;
  out += '(';
  if (a.kind() == Arg::Kind::Nil) {
    out += "<nil>";
  } else {
    bool num;
    out += a.typeName() + "=" + formatArg(a, 'v', Spec{}, num);
  }
  out += ')';
  return out;
}

}  // namespace

std::string vformat(std::string_view fmt, const std::vector<Arg>& args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t argi = 0;
  for (size_t i = 0; i < fmt.size();) {
    char c = fmt[i];
    if (c != '%') {
      size_t j = fmt.find('%', i);
      if (j == std::string_view::npos) j = fmt.size();
      out.append(fmt.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec sp;
    for (; i < fmt.size(); ++i) {
      char f = fmt[i];
      // A minus sign cancels zero padding in either order, so %-05d and %0-5d both pad with blanks
      // on the right.
      if (f == '-') { sp.minus = true; sp.zero = false; }
      else if (f == '+') sp.plus = true;
      else if (f == '#') sp.sharp = true;
      else if (f == ' ') sp.space = true;
      else if (f == '0') sp.zero = !sp.minus;
      else break;
    }
    // Widths and precisions are bounded as Go bounds them: a written number
    // beyond a million swallows the rest of the format, an operand beyond it
    // is a bad width or precision.
    constexpr long long kTooLarge = 1000000;
    // Gives -1 when no digit is there. The limit is tested before another digit is added, so n
    // can't pass 10000009 and fits an int.
    auto number = [&]() -> int {
      long long n = -1;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        if (n > kTooLarge) {
          i = fmt.size();
          return -1;
        }
        n = (n < 0 ? 0 : n * 10) + (fmt[i] - '0');
        ++i;
      }
      return static_cast<int>(n);
    };
    // An operand of the wrong kind or out of range is still used up, so the verb takes the one
    // after it.
    auto fromArg = [&]() -> std::optional<int> {
      if (argi >= args.size()) return std::nullopt;
      const Arg& a = args[argi++];
      long long n;
      if (a.kind() == Arg::Kind::Int) n = a.intValue();
      else if (a.kind() == Arg::Kind::Uint && a.uintValue() <= static_cast<std::uint64_t>(kTooLarge)) n = static_cast<long long>(a.uintValue());
      else return std::nullopt;
      if (n > kTooLarge || n < -kTooLarge) return std::nullopt;
      return static_cast<int>(n);
    };
    if (i < fmt.size() && fmt[i] == '*') {
      ++i;
      if (auto n = fromArg()) {
        sp.width = *n;
        // A negative width from an operand means left alignment, as if the minus flag had been
        // written.
        if (sp.width < 0) {
          sp.width = -sp.width;
          sp.minus = true;
          sp.zero = false;
        }
      } else {
        out += "%!(BADWIDTH)";
      }
    } else {
      sp.width = number();
    }
    if (i + 1 < fmt.size() && fmt[i] == '.') {
      ++i;
      if (i < fmt.size() && fmt[i] == '*') {
        ++i;
        auto n = fromArg();
        if (n && *n >= 0) sp.prec = *n;
        else out += "%!(BADPREC)";
      } else {
        sp.prec = number();
        // A point with no number after it means precision 0, not an absent precision.
        if (sp.prec < 0) sp.prec = 0;
      }
    }
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // A verb is one rune.
    size_t vs;
    unicode::decodeRune(fmt, i, vs);
    char verb = fmt[i];
    i += vs;
    // A percent sign takes no operand, so it is handled before the check for a missing one.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (vs > 1) {
      out += "%!" + std::string(fmt.substr(i - vs, vs)) + "(BADVERB)";
      continue;
    }
    if (argi >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[argi++];
    bool numeric = false;
    std::string s = formatArg(a, verb, sp, numeric);
    if (a.kind() == Arg::Kind::Float && sp.zero && sp.width >= 0) {
      // Infinities and NaN are padded with blanks, as Go does.
      if (s.find("Inf") != std::string::npos || s.find("NaN") != std::string::npos) {
        Spec sp2 = sp;
        sp2.zero = false;
        out += pad(s, sp2, false);
        continue;
      }
    }
    out += pad(std::move(s), sp, numeric || a.kind() == Arg::Kind::Float);
  }
  // Leftover operands are reported at the end: "%d" with 1 and 2 gives "1%!(EXTRA int=2)".
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      bool num;
      if (args[k].kind() == Arg::Kind::Nil) out += "<nil>";
      else out += args[k].typeName() + "=" + formatArg(args[k], 'v', Spec{}, num);
    }
    out += ")";
  }
  return out;
}

std::string vsprint(const std::vector<Arg>& args) {
  std::string out;
  bool num;
  for (size_t k = 0; k < args.size(); ++k) {
    // A string on either side suppresses the blank: "a", 1, 2 gives "a1 2".
    if (k > 0 && !args[k].isString() && !args[k - 1].isString()) out += ' ';
    out += formatArg(args[k], 'v', Spec{}, num);
  }
  return out;
}

std::string vsprintln(const std::vector<Arg>& args) {
  std::string out;
  bool num;
  for (size_t k = 0; k < args.size(); ++k) {
    if (k > 0) out += ' ';
    out += formatArg(args[k], 'v', Spec{}, num);
  }
  out += '\n';
  return out;
}

Error verrorf(std::string_view fmt, const std::vector<Arg>& args) {
  std::string msg = vformat(fmt, args);
  // Find the operands of %w verbs: walk the verbs in order, as the printer did.
  std::vector<Error> wrapped;
  // Counts operands alongside the verbs. A star takes one as well, so in %*w the width comes first
  // and the error second.
  size_t argi = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    ++i;
    while (i < fmt.size() && std::strchr("-+# 0", fmt[i])) ++i;
    auto skipNum = [&]() {
      if (i < fmt.size() && fmt[i] == '*') { ++i; ++argi; return; }
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
    };
    skipNum();
    if (i < fmt.size() && fmt[i] == '.') { ++i; skipNum(); }
    if (i >= fmt.size()) break;
    if (fmt[i] == '%') continue;
    // Only operands built from an Error are wrapped; others are passed over but still counted.
    if (fmt[i] == 'w' && argi < args.size() && args[argi].error()) wrapped.push_back(*args[argi].error());
    ++argi;
  }
  return Error::wrapping(std::move(msg), std::move(wrapped));
}

std::string formatValue(const Value& v) {
  bool num;
  return formatArg(Arg(v), 'v', Spec{}, num);
}

}  // namespace korvatine
