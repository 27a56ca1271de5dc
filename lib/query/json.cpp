// JSON documents: a parser that keeps byte offsets and number texts, and a
// writer that splices changed values and new keys into the original text.

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "lib/format/format.hpp"
#include "lib/json/escape.hpp"
#include "lib/query/node.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::query {

namespace {

// Collects the error of nlohmann's strict reading without building a tree.
struct Checker : nlohmann::json_sax<nlohmann::json> {
  // Stays empty when parse_error was not called; checkJSON then falls back to a general message.
  std::string error;
  // Returning true tells the reader to go on. The value callbacks drop what they get, since only
  // the verdict matters.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }
};

// The strict grammar check, used on the text before Parser reads it and again on the result of an
// edit. Parser relies on it and is looser in places, such as numbers and control characters in
// strings.
Status checkJSON(std::string_view text) {
  Checker c;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &c);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  if (!ok) return fail(c.error.empty() ? std::string("invalid json") : c.error);
  return {};
}

// Bounds the recursion of value(), and so the stack. The root has depth 0 and the test is `>`, so
// depth 2000 still passes and 2001 fails.
constexpr int kMaxDepth = 2000;

// A recursive descent parser in which `i_` is the next unread byte. Offsets count from the start
// of the text given, which is what lets a writer splice into that same text later.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<NodePtr> document() {
    // The byte order mark is stepped over, not cut off, so offsets still match the source.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    auto n = value(0);
    if (!n) return n;
    ws();
    if (i_ != s_.size()) return fail(error("unexpected text after the document"));
    return n;
  }

 private:
  Error error(std::string_view what) const { return Error(format("json: %s at offset %d", std::string(what), i_)); }

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // Reads one value and leaves `i_` just past it, so [begin, end) covers the value without
  // surrounding blanks. In `{"a": 12}` the key spans 1 to 4 and the number 6 to 8.
  Result<NodePtr> value(int depth) {
    if (depth > kMaxDepth) return fail(error("document nested too deeply"));
    ws();
    if (i_ >= s_.size()) return fail(error("unexpected end of input"));
    auto n = std::make_shared<Node>();
    n->fromSource = true;
    n->begin = i_;
    char c = s_[i_];
    if (c == '{') {
      n->kind = Kind::Map;
      ++i_;
      ws();
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
      } else {
        while (true) {
          ws();
          size_t kb = i_;
          auto key = string();
          if (!key) return fail(key.error());
          size_t ke = i_;
          ws();
          if (i_ >= s_.size() || s_[i_] != ':') return fail(error("expected \":\""));
          ++i_;
          auto v = value(depth + 1);
          if (!v) return v;
          (*v)->keyBegin = kb;
          (*v)->keyEnd = ke;
          // There is no check for a repeated key: each occurrence becomes a member of its own, in
          // source order.
          n->members.emplace_back(std::move(*key), std::move(*v));
          ws();
          if (i_ < s_.size() && s_[i_] == ',') {
            ++i_;
            // The next round demands a string, so a comma right before the closing brace is an
            // error.
            continue;
          }
          if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            break;
          }
          return fail(error("expected \",\" or \"}\""));
        }
      }
    } else if (c == '[') {
      n->kind = Kind::List;
      ++i_;
      ws();
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
      } else {
        while (true) {
          auto v = value(depth + 1);
          if (!v) return v;
          n->items.push_back(std::move(*v));
          ws();
          if (i_ < s_.size() && s_[i_] == ',') {
            ++i_;
            continue;
          }
          if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            break;
          }
          return fail(error("expected \",\" or \"]\""));
        }
      }
    } else if (c == '"') {
      auto str = string();
      if (!str) return fail(str.error());
      n->kind = Kind::String;
      n->text = std::move(*str);
    } else if (s_.substr(i_, 4) == "true" || s_.substr(i_, 5) == "false") {
      n->kind = Kind::Bool;
      n->text = s_[i_] == 't' ? "true" : "false";
      i_ += n->text.size();
    } else if (s_.substr(i_, 4) == "null") {
      n->kind = Kind::Null;
      // renderNew goes by the kind and writes `null`, so this text does not end up in the JSON.
      n->text = "<nil>";
      i_ += 4;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t b = i_;
      if (s_[i_] == '-') ++i_;
      // Takes any run of number characters, even `1-2`; ParseJSON has had such text refused by
      // checkJSON before.
      while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' || s_[i_] == 'e' ||
                                s_[i_] == 'E' || s_[i_] == '+' || s_[i_] == '-'))
        ++i_;
      // The spelling is kept so that renderNew can write the number back digit for digit, where a
      // double might lose some.
      n->raw = std::string(s_.substr(b, i_ - b));
      // Decided by spelling, not value: `10` is an Integer, `1e3` a Float.
      bool integer = n->raw.find_first_of(".eE") == std::string::npos;
      n->kind = integer ? Kind::Integer : Kind::Float;
      double d = std::strtod(n->raw.c_str(), nullptr);
      // A float64 holds every integer up to 2^53; longer ones print as written.
      n->text = integer && (d > 9007199254740992.0 || d < -9007199254740992.0) ? n->raw : FormatFloat(d);
    } else {
      return fail(error("unexpected character"));
    }
    n->end = i_;
    return n;
  }

  // Reads exactly four digits, shifting in four bits for each: `00e9` gives 0xE9. The length test
  // up front keeps the loop inside the text.
  Result<unsigned> hex4() {
    if (i_ + 4 > s_.size()) return fail(error("short unicode escape"));
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      char h = s_[i_++];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= h - '0';
      else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
      else return fail(error("invalid unicode escape"));
    }
    return v;
  }

  // Returns the decoded text and leaves `i_` after the closing quote. Bytes other than a backslash
  // or quote are copied one by one, which carries UTF-8 sequences over unchanged.
  Result<std::string> string() {
    if (i_ >= s_.size() || s_[i_] != '"') return fail(error("expected a string"));
    ++i_;
    std::string out;
    while (true) {
      if (i_ >= s_.size()) return fail(error("unterminated string"));
      char c = s_[i_++];
      if (c == '"') break;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return fail(error("unterminated string"));
      char e = s_[i_++];
      if (auto simple = json::SimpleEscape(e)) {
        out += *simple;
        continue;
      }
      switch (e) {
        case 'u': {
          auto cp = hex4();
          if (!cp) return fail(cp.error());
          unsigned v = *cp;
          if (v >= 0xD800 && v <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
            i_ += 2;
            auto lo = hex4();
            if (!lo) return fail(lo.error());
            if (*lo >= 0xDC00 && *lo <= 0xDFFF) v = 0x10000 + ((v - 0xD800) << 10) + (*lo - 0xDC00);
            else {
              unicode::appendRune(out, 0xFFFD);
              v = *lo;
            }
          }
          // A surrogate left at this point has no partner and no valid UTF-8 form.
          if (v >= 0xD800 && v <= 0xDFFF) v = 0xFFFD;
          unicode::appendRune(out, v);
          break;
        }
        default: return fail(error("invalid escape"));
      }
    }
    return out;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// A value made by a put, written out whole.
std::string renderNew(const Node& n) {
  switch (n.kind) {
    case Kind::Map: {
      std::string out = "{";
      for (size_t i = 0; i < n.members.size(); ++i)
        out += (i ? ", " : "") + QuoteJSON(n.members[i].first) + ": " + renderNew(*n.members[i].second);
      return out + "}";
    }
    case Kind::List: {
      std::string out = "[";
      for (size_t i = 0; i < n.items.size(); ++i) out += (i ? ", " : "") + renderNew(*n.items[i]);
      return out + "]";
    }
    case Kind::String:
    // JSON has no date type, so a date is written as a string.
    case Kind::DateTime: return QuoteJSON(n.text);
    case Kind::Null: return "null";
    case Kind::Integer:
    // `raw` holds the source spelling of a parsed number; `text` serves numbers without one.
    case Kind::Float: return n.raw.empty() ? n.text : n.raw;
    case Kind::Bool: return n.text;
  }
  return "null";
}

class JsonDocument : public Document {
 public:
  Result<std::string> Write() const override {
    std::vector<Edit> edits;
    collect(*root, edits);
    // Without edits the source goes back byte for byte, whatever its layout.
    if (edits.empty()) return source;
    std::string out = ApplyEdits(source, std::move(edits));
    // The edits are spliced as plain text, so the whole result is parsed again before it is handed
    // out.
    if (auto st = checkJSON(out); !st) return fail(errorf("the edited json does not parse: %w", st.error()));
    return out;
  }

 private:
  // Gathers edits from the tree. A changed node with a place in the source is replaced whole, and
  // its children are not visited because renderNew already includes them. New members are gathered
  // into a single insertion per map.
  void collect(const Node& n, std::vector<Edit>& edits) const {
    if (n.changed && n.begin != npos) {
      edits.push_back(Edit{n.begin, n.end, renderNew(n)});
      return;
    }
    if (n.isList())
      for (const auto& i : n.items) collect(*i, edits);
    if (!n.isMap()) return;
    // The latest member that came from the source: new members copy its layout and are inserted
    // after it.
    const Node* last = nullptr;
    std::string added;
    for (const auto& [k, v] : n.members) {
      if (v->fromSource) {
        collect(*v, edits);
        last = v.get();
        continue;
      }
      std::string sep = ": ", lead;
      if (last != nullptr && last->keyBegin != npos) {
        // Takes the blanks before the neighbour's key and the text between its key and value. If
        // `"a": 1` stands on its own line indented by two spaces, a new `b` becomes a comma, a
        // line break, two spaces and `"b": 2`.
        size_t p = last->keyBegin;
        while (p > 0 && std::isspace(static_cast<unsigned char>(source[p - 1]))) --p;
        lead = source.substr(p, last->keyBegin - p);
        sep = source.substr(last->keyEnd, last->begin - last->keyEnd);
      }
      // The first member of an empty map gets no comma: `{}` becomes `{"b": 2}`.
      if (last != nullptr || !added.empty()) added += ",";
      added += lead + QuoteJSON(k) + sep + renderNew(*v);
    }
    if (added.empty() || n.begin == npos) return;
    size_t at = last != nullptr ? last->end : n.begin + 1;
    edits.push_back(Edit{at, at, added});
  }
};

}  // namespace

// Replaces the ranges [begin, end) of the source; equal bounds make an insertion. The stable sort
// keeps edits at one offset in the order given. For `{"a": 1}`, replacing 6 to 7 with `5` and
// inserting `,"b": 2` at 7 gives `{"a": 5,"b": 2}`, since an edit that starts at the cursor still
// applies.
std::string ApplyEdits(std::string_view source, std::vector<Edit> edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(source.size() + 64);
  size_t cursor = 0;
  for (const auto& e : edits) {
    if (e.begin < cursor) continue;  // inside a region already replaced
    out.append(source.substr(cursor, e.begin - cursor));
    out += e.text;
    cursor = e.end;
  }
  // substr throws when the start lies past the end, hence the min.
  out.append(source.substr(std::min(cursor, source.size())));
  return out;
}

std::string QuoteJSON(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Bytes that are no UTF-8 become U+FFFD, as JSON readers require.
      size_t size = 1;
      char32_t r = unicode::decodeRune(s, i, size);
      // A genuine U+FFFD in the input decodes to the same value but takes three bytes, so the size
      // tells it from a bad byte.
      if (r == unicode::kRuneError && size == 1) out += "\xEF\xBF\xBD";  // U+FFFD
      else out.append(s.substr(i, size));
      // The loop's own increment covers the remaining byte.
      i += size - 1;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += format("\\u%04x", static_cast<int>(c));
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

Result<std::shared_ptr<Document>> ParseJSON(std::string_view text) {
  // The strict check must come first, because Parser alone would let some malformed text through.
  if (auto st = checkJSON(text); !st) return fail(st.error());
  Parser p(text);
  auto root = p.document();
  if (!root) return fail(root.error());
  auto doc = std::make_shared<JsonDocument>();
  // Kept unaltered, byte order mark included, because the offsets in the nodes index into it.
  doc->source = std::string(text);
  doc->root = std::move(*root);
  return std::shared_ptr<Document>(doc);
}

}  // namespace korvatine::query
