#include "lib/sops/document.hpp"

#include <libfyaml.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>

#include "lib/format/format.hpp"

namespace korvatine::sops::detail {

namespace {

// Aliases can make a small text expand enormously; a secrets file never needs this many nodes.
constexpr std::size_t kMaxNodes = 1'000'000;
constexpr int kMaxDepth = 256;

bool allOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<Value> parseUnsigned(std::string_view digits, int base) {
  std::uint64_t u = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Value(static_cast<std::int64_t>(u));
  return Value(u);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isCoreFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++intDigits;
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++fracDigits;
  }
  if (intDigits == 0 && fracDigits == 0) return false;
  if (intDigits == 0 && !dot) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

double parseDouble(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double d = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
  if (ec == std::errc() && ptr == body.data() + body.size()) return d;
  // Out of range: let strtod pick infinity or zero as the language does.
  std::string copy(body);
  return std::strtod(copy.c_str(), nullptr);
}

class YamlReader {
 public:
  Result<Value> convert(fy_node* node, int depth) {
    if (++nodes_ > kMaxNodes) return fail("sops: YAML document too large (alias expansion)");
    if (depth > kMaxDepth) return fail("sops: YAML document nested too deeply");
    if (node == nullptr) return Value(nullptr);
    if (fy_node_is_alias(node)) {
      fy_node* target = fy_node_resolve_alias(node);
      if (target == nullptr) return fail("sops: YAML alias to an unknown anchor");
      return convert(target, depth + 1);
    }
    switch (fy_node_get_type(node)) {
      case FYNT_MAPPING: {
        Value out = Value::object();
        void* iter = nullptr;
        while (fy_node_pair* pair = fy_node_mapping_iterate(node, &iter)) {
          auto key = keyText(fy_node_pair_key(pair));
          if (!key) return fail(key.error());
          if (out.contains(*key)) return fail(format("sops: duplicate YAML key %q", *key));
          auto value = convert(fy_node_pair_value(pair), depth + 1);
          if (!value) return value;
          out[*key] = std::move(*value);
        }
        return out;
      }
      case FYNT_SEQUENCE: {
        Value out = Value::array();
        void* iter = nullptr;
        while (fy_node* item = fy_node_sequence_iterate(node, &iter)) {
          auto value = convert(item, depth + 1);
          if (!value) return value;
          out.push_back(std::move(*value));
        }
        return out;
      }
      case FYNT_SCALAR:
        return scalar(node);
    }
    return fail("sops: unknown YAML node");
  }

 private:
  static std::string_view text(fy_node* node) {
    std::size_t len = 0;
    const char* s = fy_node_get_scalar(node, &len);
    return s ? std::string_view(s, len) : std::string_view();
  }

  Result<std::string> keyText(fy_node* key) {
    if (key == nullptr) return std::string();
    if (fy_node_is_alias(key)) key = fy_node_resolve_alias(key);
    if (key == nullptr || fy_node_get_type(key) != FYNT_SCALAR) return fail("sops: YAML mapping keys must be scalars");
    return std::string(text(key));
  }

  static Result<Value> scalar(fy_node* node) {
    std::string_view s = text(node);
    std::size_t tagLen = 0;
    const char* tagPtr = fy_node_get_tag(node, &tagLen);
    std::string_view tag = tagPtr ? std::string_view(tagPtr, tagLen) : std::string_view();
    constexpr std::string_view core = "tag:yaml.org,2002:";
    if (!tag.empty()) {
      if (tag == "!" || tag == std::string(core) + "str" || tag == std::string(core) + "binary") return Value(std::string(s));
      if (tag.starts_with(core)) {
        std::string_view kind = tag.substr(core.size());
        Value v = resolvePlainScalar(s);
        bool ok = (kind == "null" && v.is_null()) || (kind == "bool" && v.is_boolean()) ||
                  (kind == "int" && v.is_number_integer()) || (kind == "float" && v.is_number());
        if (kind == "float" && v.is_number_integer()) v = Value(v.get<double>());
        if (ok) return v;
        if (kind == "null" || kind == "bool" || kind == "int" || kind == "float")
          return fail(format("sops: YAML scalar does not match its tag !!%s", kind));
      }
    }
    if (fy_node_get_style(node) != FYNS_PLAIN) return Value(std::string(s));
    return resolvePlainScalar(s);
  }

  std::size_t nodes_ = 0;
};

struct ParserFree {
  void operator()(fy_parser* p) const { fy_parser_destroy(p); }
};
struct DiagFree {
  void operator()(fy_diag* d) const { fy_diag_destroy(d); }
};

// The first collected parse error, as "line L, column C: message".
std::string firstDiagnostic(fy_diag* diag) {
  void* iter = nullptr;
  if (fy_diag_error* e = fy_diag_errors_iterate(diag, &iter))
    return format("line %d, column %d: %s", e->line, e->column, e->msg ? e->msg : "error");
  return "malformed YAML";
}

}  // namespace

Value resolvePlainScalar(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value(nullptr);
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);

  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (allOf(body, isDigit)) {
    std::int64_t i = 0;
    std::string_view digits = negative ? s : body;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
    if (ec == std::errc() && ptr == digits.data() + digits.size()) return Value(i);
    if (!negative)
      if (auto u = parseUnsigned(body, 10)) return *u;
    return Value(parseDouble(s));
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && allOf(s.substr(2), isOctal))
    if (auto u = parseUnsigned(s.substr(2), 8)) return *u;
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && allOf(s.substr(2), isHex))
    if (auto u = parseUnsigned(s.substr(2), 16)) return *u;
  if (isCoreFloat(s)) return Value(parseDouble(s));
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return Value(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value(std::numeric_limits<double>::quiet_NaN());
  return Value(std::string(s));
}

Result<std::vector<Value>> readYaml(std::string_view text) {
  fy_diag_cfg dcfg;
  fy_diag_cfg_default(&dcfg);
  dcfg.fp = nullptr;
  std::unique_ptr<fy_diag, DiagFree> diag(fy_diag_create(&dcfg));
  if (!diag) return fail("sops: cannot set up the YAML parser");
  fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
  cfg.diag = diag.get();
  std::unique_ptr<fy_parser, ParserFree> parser(fy_parser_create(&cfg));
  if (!parser) return fail("sops: cannot set up the YAML parser");
  if (fy_parser_set_string(parser.get(), text.data(), text.size()) != 0) return fail("sops: cannot read the YAML text");

  std::vector<Value> docs;
  YamlReader reader;
  while (fy_document* doc = fy_parse_load_document(parser.get())) {
    auto value = reader.convert(fy_document_root(doc), 0);
    fy_parse_document_destroy(parser.get(), doc);
    if (!value) return fail(value.error());
    docs.push_back(std::move(*value));
  }
  if (fy_parser_get_stream_error(parser.get()) || fy_diag_got_error(diag.get()))
    return fail(format("sops: malformed YAML: %s", firstDiagnostic(diag.get())));
  return docs;
}

Result<Value> readJson(std::string_view text) {
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  auto callback = [&](int, Value::parse_event_t event, Value& parsed) {
    switch (event) {
      case Value::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case Value::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case Value::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Value v = Value::parse(text.begin(), text.end(), callback, true, false);
    if (!duplicate.empty()) return fail(format("sops: duplicate JSON key %q", duplicate));
    return v;
  } catch (const nlohmann::json::parse_error& e) {
    // The library's text ends with the token it last read, which may be a
    // secret pasted in clear: keep only the position and the reason.
    std::string what = e.what();
    if (auto cut = what.find("; last read"); cut != std::string::npos) what.resize(cut);
    if (auto start = what.find("] "); start != std::string::npos) what.erase(0, start + 2);
    return fail(format("sops: malformed JSON: %s", what));
  }
}

}  // namespace korvatine::sops::detail
