// The YAML writer: block style laid out as Go's yaml.v3 encoder lays it out,
// so manifests written by `manifest upgrade` look like the ones users know.

#include <algorithm>
#include <array>
#include <cmath>

#include "lib/format/format.hpp"
#include "lib/unicode/unicode.hpp"
#include "lib/yaml/internal.hpp"
#include "lib/yaml/yaml.hpp"

namespace korvatine::yaml {

namespace {

bool isOldBool(std::string_view s) {
  static constexpr std::string_view kWords[] = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON",
                                                "n", "N", "no", "No", "NO", "off", "Off", "OFF"};
  if (s.size() > 3) return false;
  for (std::string_view w : kWords)
    if (s == w) return true;
  return false;
}

// 1:20 and the like, which YAML 1.1 readers take for base-60 numbers.
bool isBase60Float(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i >= s.size() || s[i] < '1' || s[i] > '9') return false;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_')) ++i;
  bool sawColon = false;
  while (i < s.size() && s[i] == ':') {
    sawColon = true;
    ++i;
    if (i < s.size() && s[i] >= '0' && s[i] <= '5') ++i;
    else return false;
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  }
  if (!sawColon) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_')) ++i;
  }
  return i == s.size();
}

bool isBlankOrEnd(std::string_view s, size_t i) {
  return i >= s.size() || s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r';
}

bool printable(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0x7E) || r == 0x85 || (r >= 0xA0 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD && r != 0xFEFF) || (r >= 0x10000 && r <= 0x10FFFF);
}

// What the emitter would allow for a text, following libyaml's analysis.
struct Analysis {
  bool plainAllowed = true;
  bool singleAllowed = true;
  bool blockAllowed = true;
  bool multiline = false;
  bool flowIndicators = false;
  bool validUTF8 = true;  // as unicode::validUTF8 tells, from the same walk
};

// A visible ASCII character that is not one of the indicators analyze
// looks for after the first character.
bool isOrdinary(char c) {
  static constexpr auto kTable = [] {
    std::array<bool, 128> t{};
    for (int k = 0x21; k < 0x7F; ++k) t[k] = true;
    for (char k : std::string_view(",?[]{}:#")) t[static_cast<unsigned char>(k)] = false;
    return t;
  }();
  auto u = static_cast<unsigned char>(c);
  return u < 0x80 && kTable[u];
}

Analysis analyze(std::string_view s) {
  Analysis a;
  if (s.empty()) {
    a.plainAllowed = false;
    a.blockAllowed = false;
    return a;
  }
  if (s.starts_with("---") || s.starts_with("...")) a.plainAllowed = false;
  bool flowIndicators = false, blockIndicators = false, special = false;
  bool leadingSpace = false, leadingBreak = false, trailingSpace = false, trailingBreak = false;
  bool breakSpace = false, spaceBreak = false, previousSpace = false, previousBreak = false;
  bool precededByWhitespace = true;
  bool nonLineFeedBreak = false;
  size_t i = 0;
  while (i < s.size()) {
    // Past the first, a visible ASCII character that is no indicator
    // changes nothing but the blank tracking: most characters of most texts.
    if (i > 0 && isOrdinary(s[i])) {
      previousSpace = previousBreak = precededByWhitespace = false;
      ++i;
      continue;
    }
    size_t size = 1;
    char32_t r = static_cast<unsigned char>(s[i]);
    if (r >= 0x80) r = unicode::decodeRune(s, i, size);
    bool first = i == 0;
    bool last = i + size >= s.size();
    bool followedByWhitespace = isBlankOrEnd(s, i + size);
    if (first) {
      switch (r) {
        case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*': case '!':
        case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
          flowIndicators = blockIndicators = true;
          break;
        case '?': case ':':
          flowIndicators = true;
          if (followedByWhitespace) blockIndicators = true;
          break;
        case '-':
          if (followedByWhitespace) flowIndicators = blockIndicators = true;
          break;
        default: break;
      }
    } else {
      switch (r) {
        case ',': case '?': case '[': case ']': case '{': case '}':
          flowIndicators = true;
          break;
        case ':':
          flowIndicators = true;
          if (followedByWhitespace) blockIndicators = true;
          break;
        case '#':
          if (precededByWhitespace) flowIndicators = blockIndicators = true;
          break;
        default: break;
      }
    }
    bool invalid = r == unicode::kRuneError && size == 1;
    if (invalid) a.validUTF8 = false;
    if (!printable(r) || invalid) special = true;
    bool isBreak = r == '\n' || r == '\r' || r == 0x85 || r == 0x2028 || r == 0x2029;
    if (isBreak) a.multiline = true;
    // A reader keeps these breaks as they are in a block, where the writer's
    // chomping would not count them: such texts go in double quotes.
    if (r == '\r' || r == 0x85 || r == 0x2028 || r == 0x2029) nonLineFeedBreak = true;
    if (r == ' ') {
      if (first) leadingSpace = true;
      if (last) trailingSpace = true;
      if (previousBreak) breakSpace = true;
      previousSpace = true;
      previousBreak = false;
    } else if (isBreak) {
      if (first) leadingBreak = true;
      if (last) trailingBreak = true;
      if (previousSpace) spaceBreak = true;
      previousBreak = true;
      previousSpace = false;
    } else {
      // A tab at either end of a plain scalar would be lost on reading.
      if (r == '\t' && first) leadingSpace = true;
      if (r == '\t' && last) trailingSpace = true;
      previousSpace = previousBreak = false;
    }
    precededByWhitespace = r == ' ' || r == '\t' || isBreak;
    i += size;
  }
  if (leadingSpace || leadingBreak || trailingSpace || trailingBreak) a.plainAllowed = false;
  if (trailingSpace) a.blockAllowed = false;
  if (breakSpace) a.plainAllowed = false;
  if (spaceBreak || special) a.plainAllowed = a.singleAllowed = a.blockAllowed = false;
  if (a.multiline) a.plainAllowed = false;
  if (nonLineFeedBreak) a.blockAllowed = false;
  if (blockIndicators) a.plainAllowed = false;
  a.flowIndicators = flowIndicators;
  return a;
}

void appendDoubleQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t size = 1;
    char32_t r = static_cast<unsigned char>(s[i]);
    if (r >= 0x80) r = unicode::decodeRune(s, i, size);
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0: out += "\\0"; break;
      case 0x7: out += "\\a"; break;
      case 0x8: out += "\\b"; break;
      case 0x9: out += "\\t"; break;
      case 0xA: out += "\\n"; break;
      case 0xB: out += "\\v"; break;
      case 0xC: out += "\\f"; break;
      case 0xD: out += "\\r"; break;
      case 0x1B: out += "\\e"; break;
      case 0x85: out += "\\N"; break;
      case 0xA0: out += "\\_"; break;
      case 0x2028: out += "\\L"; break;
      case 0x2029: out += "\\P"; break;
      default:
        if (r == unicode::kRuneError && size == 1) {
          out += format("\\x%02X", static_cast<unsigned char>(s[i]));
        } else if (printable(r) && r != 0xFEFF) {
          out.append(s.substr(i, size));
        } else if (r <= 0xFF) {
          out += format("\\x%02X", static_cast<unsigned>(r));
        } else if (r <= 0xFFFF) {
          out += format("\\u%04X", static_cast<unsigned>(r));
        } else {
          out += format("\\U%08X", static_cast<unsigned>(r));
        }
    }
    i += size;
  }
  out += '"';
}

void appendSingleQuoted(std::string& out, std::string_view s) {
  out += '\'';
  for (char c : s) {
    if (c == '\'') out += "''";
    else out += c;
  }
  out += '\'';
}

// Text that would read back as something other than itself when plain.
// "<<" plain is a merge key, not the text.
bool needsQuotesToStayText(std::string_view s) {
  return !PlainScalarIsText(s) || s == "<<" || isBase60Float(s) || isOldBool(s);
}

class Writer {
 public:
  explicit Writer(const MarshalOptions& o) : indent_(o.indent < 2 ? 2 : (o.indent > 9 ? 9 : o.indent)), order_(o.order) {}

  std::string out;

  enum class Context { Top, MappingValue, SequenceItem };

  // The indentation of a block nested in one indented at `indent`: one step
  // inside a sequence item only skips its "- ", anything else is aligned to
  // the next multiple of the indentation.
  int nested(int indent, Context ctx, bool scalar) const {
    if (indent < 0) return scalar ? indent_ : 0;
    if (ctx == Context::SequenceItem) return indent + 2;
    return indent_ * ((indent + indent_) / indent_);
  }

  void spaces(int n) { out.append(static_cast<size_t>(std::max(n, 0)), ' '); }

  // Writes `v`; the cursor is just after "key:" (MappingValue), just after
  // "- " (SequenceItem) or at the start of a line (Top). `indent` is the
  // indentation of the enclosing collection (-1 at the top).
  void node(const Value& v, int indent, Context ctx) {
    if (v.is_object() && !v.empty()) return mapping(v, indent, ctx);
    if (v.is_array() && !v.empty()) return sequence(v, indent, ctx);
    if (ctx == Context::MappingValue) out += ' ';
    scalar(v, indent, ctx);
    out += '\n';
  }

  void mapping(const Value& v, int indent, Context ctx) {
    int inner = nested(indent, ctx, false);
    if (order_ == json::KeyOrder::Stored) {
      bool first = true;
      for (const auto& [key, value] : v.get_ref<const Value::object_t&>()) member(key, value, inner, ctx, first);
      return;
    }
    std::vector<std::pair<const std::string*, const Value*>> members;
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    bool first = true;
    for (const auto& [key, value] : members) member(*key, *value, inner, ctx, first);
  }

  // One "key: value" of a mapping whose members are indented by `inner`.
  void member(const std::string& key, const Value& value, int inner, Context ctx, bool& first) {
    if (first && ctx == Context::SequenceItem) {
      // The first key shares the line of the "- ".
    } else {
      if (first && ctx == Context::MappingValue) out += '\n';
      spaces(inner);
    }
    first = false;
    // A reader takes at most 1024 characters for an implicit key; as Go's
    // writer does, keys longer than 128 bytes are written explicit.
    size_t at = out.size();
    text(key, inner, true);
    if (out.size() - at > 128) {
      std::string written = out.substr(at);
      out.resize(at);
      out += "? " + written + '\n';
      spaces(inner);
    }
    out += ':';
    node(value, inner, Context::MappingValue);
  }

  void sequence(const Value& v, int indent, Context ctx) {
    int inner = nested(indent, ctx, false);
    bool first = true;
    for (const auto& item : v) {
      if (first && ctx == Context::SequenceItem) {
      } else {
        if (first && ctx == Context::MappingValue) out += '\n';
        spaces(inner);
      }
      first = false;
      out += "- ";
      node(item, inner, Context::SequenceItem);
    }
  }

  void scalar(const Value& v, int indent, Context ctx) {
    switch (v.type()) {
      case Value::value_t::null: out += "null"; return;
      case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
      case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
      case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
      case Value::value_t::number_float: {
        std::string s = formatFloat(v.get<double>(), 'g', -1);
        if (s == "+Inf") s = ".inf";
        else if (s == "-Inf") s = "-.inf";
        else if (s == "NaN") s = ".nan";
        out += s;
        return;
      }
      case Value::value_t::string:
        return text(v.get_ref<const std::string&>(), blockIndent(indent, ctx), false, std::max(indent, 0));
      case Value::value_t::object: out += "{}"; return;
      case Value::value_t::array: out += "[]"; return;
      case Value::value_t::binary: {
        auto b64 = json::Marshal(v);
        out += "!!binary " + (b64 ? b64->substr(1, b64->size() - 2) : std::string());
        return;
      }
      default: out += "null"; return;
    }
  }

  int blockIndent(int indent, Context ctx) const { return nested(indent, ctx, true); }

  // A text value or key; `lineIndent` is where the lines of a literal block
  // go, `parentIndent` the indentation a reader counts them from.
  void text(const std::string& s, int lineIndent, bool key, int parentIndent = 0) {
    Analysis a = analyze(s);
    if (!a.validUTF8) return appendDoubleQuoted(out, s);
    if (a.multiline && !key) {
      if (a.blockAllowed) return literal(s, lineIndent, lineIndent - parentIndent);
      return appendDoubleQuoted(out, s);
    }
    if (needsQuotesToStayText(s) || a.multiline) return appendDoubleQuoted(out, s);
    if (a.plainAllowed) {
      out += s;
      return;
    }
    if (!a.singleAllowed) return appendDoubleQuoted(out, s);
    appendSingleQuoted(out, s);
  }

  void literal(const std::string& s, int lineIndent, int indicator) {
    out += '|';
    // Lines that start blank need the indentation said: inside a sequence
    // item it is the "- " only, not a whole step.
    if (!s.empty() && (s[0] == ' ' || s[0] == '\n' || s[0] == '\t')) out += std::to_string(std::clamp(indicator, 1, 9));
    size_t trailing = 0;
    while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
    if (trailing == 0) out += '-';
    else if (trailing > 1 || trailing == s.size()) out += '+';
    std::string_view body(s);
    if (trailing > 0) body.remove_suffix(1);
    size_t pos = 0;
    while (true) {
      size_t nl = body.find('\n', pos);
      std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      out += '\n';
      if (!line.empty()) {
        spaces(lineIndent);
        out.append(line);
      }
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
  }

 private:
  int indent_;
  json::KeyOrder order_;
};

}  // namespace

ScalarAnalysis AnalyzeScalar(std::string_view text) {
  Analysis a = analyze(text);
  bool valid = a.validUTF8;
  return ScalarAnalysis{a.plainAllowed && valid, a.singleAllowed && valid, a.blockAllowed && valid, a.multiline,
                        a.flowIndicators};
}

bool NeedsQuotes(std::string_view text) { return needsQuotesToStayText(text); }

std::string DoubleQuoted(std::string_view text) {
  std::string out;
  appendDoubleQuoted(out, text);
  return out;
}

std::string SingleQuoted(std::string_view text) {
  std::string out;
  appendSingleQuoted(out, text);
  return out;
}

std::string Marshal(const Value& value, const MarshalOptions& options) {
  Writer w(options);
  w.node(value, -1, Writer::Context::Top);
  return std::move(w.out);
}

}  // namespace korvatine::yaml
