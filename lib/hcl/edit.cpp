// Attribute addresses, get and set, and the string forms of values.

#include <span>

#include "lib/format/format.hpp"
#include "lib/hcl/hcl.hpp"

namespace korvatine::hcl {

std::string decodeLiteral(std::string_view s);

namespace {

using T = TokenType;

// Descends one block per call. An address is a block type, its labels, then the rest, and the last
// part names an attribute. A block that matches but lacks the attribute does not end the search,
// so later blocks with the same type and labels are tried too.
const Attribute* findIn(const Body& body, std::span<const std::string> address) {
  if (address.empty()) return nullptr;
  if (address.size() == 1) {
    for (const auto& a : body.attributes)
      if (a.name == address[0]) return &a;
    return nullptr;
  }
  for (const auto& b : body.blocks) {
    if (b.type != address[0]) continue;
    const size_t n = b.labels.size();
    // The type, n labels and at least one further part are needed. This also keeps the label
    // comparison within the address.
    if (address.size() < n + 2) continue;
    if (!std::equal(b.labels.begin(), b.labels.end(), address.begin() + 1)) continue;
    if (const Attribute* a = findIn(b.body, address.subspan(n + 1))) return a;
  }
  return nullptr;
}

}  // namespace

const Attribute* File::Find(const std::vector<std::string>& address) const { return findIn(body, address); }

std::vector<std::string> SplitAddress(std::string_view address) {
  // Starts with one empty part, so an empty address gives one empty name and a trailing dot adds
  // another.
  std::vector<std::string> out(1);
  for (size_t i = 0; i < address.size(); ++i) {
    char c = address[i];
    // A backslash takes the next character literally: a\.b.c splits into "a.b" and "c". A
    // backslash at the very end is kept as itself.
    if (c == '\\' && i + 1 < address.size()) {
      out.back() += address[++i];
    } else if (c == '.') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

Result<std::optional<std::string>> GetAttribute(std::string_view src, std::string_view address,
                                                std::string_view filename) {
  auto f = Parse(src, filename);
  if (!f) return fail(errorf("failed to parse input: %w", f.error()));
  const Attribute* a = f->Find(SplitAddress(address));
  // An absent attribute is an empty optional, not an error; errors are left to input that does not
  // parse.
  if (a == nullptr) return std::optional<std::string>{};
  return std::optional<std::string>(f->ExpressionText(*a));
}

Result<std::string> SetAttribute(std::string_view src, std::string_view address, std::string_view expression,
                                 std::string_view filename) {
  auto f = Parse(src, filename);
  if (!f) return fail(errorf("failed to parse input: %w", f.error()));
  // The expression is parsed alone before it is spliced in, so a malformed one is refused and not
  // written into the file.
  if (auto st = ParseExpression(expression); !st)
    return fail(errorf("failed to build expression at the parse phase: %w", st.error()));
  const Attribute* a = f->Find(SplitAddress(address));
  if (a == nullptr) return fail(format("attribute %q not found", std::string(address)));
  std::string edited(src.substr(0, a->exprBegin));
  edited += expression;
  edited += src.substr(a->exprEnd);
  // When nothing changed the source goes back byte for byte, without being reformatted.
  if (edited == src) return edited;
  return Format(edited);
}

// Gives the content of a quoted string with its escapes decoded and its interpolations as written.
// Whatever is not one single quoted string comes back trimmed but otherwise unchanged, including
// text that does not lex.
std::string StringValue(std::string_view expression) {
  size_t b = expression.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  size_t e = expression.find_last_not_of(" \t\r\n");
  std::string_view trimmed = expression.substr(b, e - b + 1);
  auto tokens = Lex(trimmed);
  if (!tokens || tokens->size() < 3 || (*tokens)[0].type != T::OQuote) return std::string(trimmed);
  const auto& toks = *tokens;
  // The quote must close at the last token.
  int quotes = 0;
  // Zero means not found, as index 0 is the opening quote. Counting quotes skips strings nested
  // inside an interpolation.
  size_t close = 0;
  for (size_t i = 0; i < toks.size(); ++i) {
    if (toks[i].type == T::OQuote) ++quotes;
    if (toks[i].type == T::CQuote && --quotes == 0) {
      close = i;
      break;
    }
  }
  // Only the end token may follow the closing quote; "a" == "b" starts with a quote but fails here
  // and is returned whole.
  if (close == 0 || close + 2 != toks.size()) return std::string(trimmed);
  std::string out;
  for (size_t i = 1; i < close; ++i) {
    const Token& t = toks[i];
    if (t.type == T::QuotedLit) {
      out += decodeLiteral(trimmed.substr(t.begin, t.end - t.begin));
      continue;
    }
    // An interpolation or directive, kept as written.
    int depth = 0;
    // Finds the end that matches this opening, since interpolations can nest. The whole source
    // range is copied and the outer loop goes on after it.
    size_t j = i;
    for (; j < close; ++j) {
      T ty = toks[j].type;
      if (ty == T::TemplateInterp || ty == T::TemplateControl) ++depth;
      if (ty == T::TemplateSeqEnd && --depth == 0) break;
    }
    size_t end = j < close ? toks[j].end : toks[close].begin;
    out += trimmed.substr(t.begin, end - t.begin);
    i = j;
  }
  return out;
}

std::string Quote(std::string_view value) {
  std::string out = "\"";
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '$':
      case '%':
        out += static_cast<char>(c);
        // Doubled only before a brace, where it would open a template: ${x} becomes $${x}, while a
        // price such as $5 stays as it is.
        if (i + 1 < value.size() && value[i + 1] == '{') out += static_cast<char>(c);
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += format("\\u%04x", static_cast<int>(c));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace korvatine::hcl
