// Block and attribute lookups and edits of a parsed file as byte splices.

#include <algorithm>

#include "lib/hcl/hcl.hpp"

namespace korvatine::hcl {

namespace {

using T = TokenType;

// Two neighbours of these kinds would lex as one token if written without a space.
bool isWord(T t) { return t == T::Ident || t == T::Number; }

}  // namespace

// Labels must match in number, order and text. The first match wins, and the pointer leads into
// body, so it lasts only as long as body does.
const Block* FindBlock(const Body& body, std::string_view type, const std::vector<std::string>& labels) {
  for (const auto& b : body.blocks)
    if (b.type == type && b.labels == labels) return &b;
  return nullptr;
}

const Attribute* FindAttribute(const Body& body, std::string_view name) {
  for (const auto& a : body.attributes)
    if (a.name == name) return &a;
  return nullptr;
}

// Both ends of the range are inclusive. Dropping newlines and comments leaves the tokens that
// carry the value.
std::vector<Token> File::ExpressionTokens(const Attribute& a) const {
  std::vector<Token> out;
  for (size_t i = a.firstToken; i <= a.lastToken && i < tokens.size(); ++i) {
    T t = tokens[i].type;
    if (t != T::Newline && t != T::Comment) out.push_back(tokens[i]);
  }
  return out;
}

// Puts a space only where two words meet, so the tokens a, ==, 1 give a==1. Any other spacing is
// left to a formatter.
std::string TokensText(const std::vector<NewToken>& tokens) {
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0 && isWord(tokens[i - 1].type) && isWord(tokens[i].type)) out += ' ';
    out += tokens[i].bytes;
  }
  return out;
}

void Editor::splice(size_t begin, size_t end, std::string text) {
  // A second edit of the same range replaces the first.
  for (auto& s : splices_) {
    // Insertions have begin equal to end and are exempt, so several at one point are all kept.
    if (s.begin == begin && s.end == end && begin != end) {
      s.text = std::move(text);
      return;
    }
  }
  splices_.push_back(Splice{begin, end, std::move(text)});
}

void Editor::ReplaceToken(size_t index, std::string bytes) {
  // at() throws for an index past the end instead of reading outside the tokens.
  const Token& t = file_.tokens.at(index);
  splice(t.begin, t.end, std::move(bytes));
}

// Replaces the expression if the attribute exists and otherwise adds a line, at the end of the
// file when block is null. Offsets refer to the parsed source, which stays unchanged until Bytes()
// puts the edits together.
void Editor::SetAttribute(const Block* block, std::string_view name, std::string expression) {
  const Body& body = block ? block->body : file_.body;
  if (const Attribute* a = FindAttribute(body, name)) {
    splice(a->exprBegin, a->exprEnd, std::move(expression));
    return;
  }
  std::string line = std::string(name) + " = " + expression + "\n";
  const std::string& src = file_.src;
  if (block == nullptr) {
    // A last line without a newline is ended first, or the new attribute would be glued to it.
    if (!src.empty() && src.back() != '\n') line.insert(0, "\n");
    splice(src.size(), src.size(), std::move(line));
    return;
  }
  const Token& open = file_.tokens.at(block->openBrace);
  const Token& close = file_.tokens.at(block->closeBrace);
  // Blanks before the closing brace on its own line: insert at that line's start.
  size_t at = close.begin;
  while (at > 0 && (src[at - 1] == ' ' || src[at - 1] == '\t')) --at;
  // Inserting at the line start keeps the brace's own indentation; the new line itself gets none.
  if (at > 0 && src[at - 1] == '\n' && at > open.end) {
    splice(at, at, std::move(line));
    return;
  }
  // An empty or single-line block opens onto lines of its own.
  if (close.begin > open.end && src.substr(open.end, close.begin - open.end).find_first_not_of(" \t") != std::string::npos)
    splice(open.end, open.end, "\n");
  // The leading newline ends the line that the brace stood on. An empty block {} becomes an
  // opening brace, the attribute line and a closing brace, each on its own line.
  splice(close.begin, close.begin, "\n" + line);
}

std::string Editor::Bytes() const {
  std::vector<Splice> sorted = splices_;
  // Stable, so that insertions at the same offset come out in the order they were made.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
  std::string out;
  const std::string& src = file_.src;
  size_t at = 0;
  for (const auto& s : sorted) {
    if (s.begin < at) continue;  // overlapping edits: the first one wins
    // Copies the untouched source between the previous edit and this one; at marks how much of the
    // source is used up.
    out.append(src, at, s.begin - at);
    out += s.text;
    at = s.end;
  }
  out.append(src, at, std::string::npos);
  return out;
}

}  // namespace korvatine::hcl
