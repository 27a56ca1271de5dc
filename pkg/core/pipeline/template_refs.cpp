#include "pkg/core/pipeline/template_refs.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "lib/format/format.hpp"

namespace korvatine::core::pipeline {

namespace {

enum class Tok { Identifier, String, Pipe, LeftParen, RightParen, Variable, Other };

struct Token {
  Tok kind;
  std::string text;  // identifiers, variables; strings unquoted
};

const std::set<std::string, std::less<>> kBuiltins = {
    "and", "call", "html", "index", "slice", "js", "len", "not", "or", "print", "printf", "println",
    "urlquery", "eq", "ge", "gt", "le", "lt", "ne", "true", "false", "nil"};
const std::set<std::string, std::less<>> kBlockKeywords = {"if", "range", "with", "define", "block"};
const std::set<std::string, std::less<>> kOtherKeywords = {"else", "end", "template", "break", "continue"};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

class Scanner {
 public:
  Scanner(std::string_view text, std::string_view name, const std::vector<std::string>& functions)
      : text_(text), name_(name), functions_(functions.begin(), functions.end()) {}

  Result<std::vector<TemplateCall>> run() {
    std::vector<TemplateCall> calls;
    size_t pos = 0;
    int depth = 0;
    while (true) {
      size_t open = text_.find("{{", pos);
      if (open == std::string_view::npos) break;
      countLines(pos, open);
      size_t p = open + 2;
      if (p + 1 < text_.size() && text_[p] == '-' && isSpace(text_[p + 1])) ++p;
      while (p < text_.size() && isSpace(text_[p])) ++p;
      if (text_.substr(p, 2) == "/*") {
        size_t close = text_.find("*/", p + 2);
        if (close == std::string_view::npos) return error(line_, "unclosed comment");
        size_t after = close + 2;
        if (text_.substr(after, 4) == " -}}") after += 4;
        else if (text_.substr(after, 2) == "}}") after += 2;
        else return error(line_, "comment ends before closing delimiter");
        countLines(open, after);
        pos = after;
        continue;
      }
      int actionLine = line_;
      std::vector<Token> tokens;
      auto end = tokenize(p, tokens);
      if (!end) return fail(end.error());
      countLines(open, *end);
      pos = *end;
      if (tokens.empty()) return error(actionLine, "missing value for command");

      for (const auto& t : tokens) {
        if (t.kind != Tok::Identifier) continue;
        if (kBlockKeywords.count(t.text) || kOtherKeywords.count(t.text)) continue;
        if (kBuiltins.count(t.text) || functions_.count(t.text)) continue;
        return error(actionLine, format("function %q not defined", t.text));
      }

      const Token& first = tokens.front();
      if (first.kind == Tok::Identifier && kBlockKeywords.count(first.text)) {
        ++depth;
        continue;
      }
      if (first.kind == Tok::Identifier && first.text == "end") {
        if (depth == 0) return error(actionLine, "unexpected {{end}}");
        --depth;
        continue;
      }
      if (first.kind == Tok::Identifier && kOtherKeywords.count(first.text)) continue;
      if (depth == 0) collect(tokens, calls);
    }
    if (depth > 0) return error(line_, "unexpected EOF");
    return calls;
  }

 private:
  std::unexpected<Error> error(int line, const std::string& what) const {
    return fail(format("template: %s:%d: %s", name_, line, what));
  }

  void countLines(size_t from, size_t to) {
    line_ += static_cast<int>(std::count(text_.begin() + from, text_.begin() + to, '\n'));
  }

  // Reads the tokens of one action starting at `p`; gives the offset after
  // its closing delimiter.
  Result<size_t> tokenize(size_t p, std::vector<Token>& out) {
    while (true) {
      while (p < text_.size() && isSpace(text_[p])) {
        if (text_.substr(p, 4) == " -}}" || text_.substr(p, 4) == "\t-}}" || text_.substr(p, 4) == "\n-}}")
          return p + 4;
        ++p;
      }
      if (p >= text_.size()) return error(line_, "unclosed action");
      if (text_.substr(p, 2) == "}}") return p + 2;
      char c = text_[p];
      if (c == '"' || c == '`' || c == '\'') {
        size_t q = p + 1;
        while (q < text_.size() && text_[q] != c) {
          if (c != '`' && text_[q] == '\\') ++q;
          else if (c != '`' && text_[q] == '\n') return error(line_, "unterminated quoted string");
          ++q;
        }
        if (q >= text_.size()) return error(line_, c == '`' ? "unterminated raw quoted string" : "unterminated quoted string");
        std::string_view literal = text_.substr(p, q + 1 - p);
        if (c == '\'') {
          out.push_back({Tok::Other, std::string(literal)});
        } else if (c == '`') {
          out.push_back({Tok::String, std::string(literal.substr(1, literal.size() - 2))});
        } else {
          auto unquoted = unquote(literal);
          if (!unquoted) return error(line_, format("%s", unquoted.error().message()));
          out.push_back({Tok::String, *unquoted});
        }
        p = q + 1;
      } else if (c == '|') {
        out.push_back({Tok::Pipe, "|"});
        ++p;
      } else if (c == '(') {
        out.push_back({Tok::LeftParen, "("});
        ++p;
      } else if (c == ')') {
        out.push_back({Tok::RightParen, ")"});
        ++p;
      } else if (isWordStart(c)) {
        size_t q = p;
        while (q < text_.size() && isWord(text_[q])) ++q;
        out.push_back({Tok::Identifier, std::string(text_.substr(p, q - p))});
        p = q;
      } else if (c == '$') {
        size_t q = p + 1;
        while (q < text_.size() && isWord(text_[q])) ++q;
        out.push_back({Tok::Variable, std::string(text_.substr(p, q - p))});
        p = q;
      } else if (c == '.') {
        // A field chain (.Foo.Bar) or the dot itself: one operand.
        size_t q = p + 1;
        while (q < text_.size() && (isWord(text_[q]) || text_[q] == '.')) ++q;
        out.push_back({Tok::Other, std::string(text_.substr(p, q - p))});
        p = q;
      } else {
        // Numbers, ":=", "=", "," and anything else: operands that name no function.
        size_t q = p + 1;
        while (q < text_.size() && !isSpace(text_[q]) && text_.substr(q, 2) != "}}" && text_[q] != '|' &&
               text_[q] != '(' && text_[q] != ')' && text_[q] != '"' && text_[q] != '`')
          ++q;
        out.push_back({Tok::Other, std::string(text_.substr(p, q - p))});
        p = q;
      }
    }
  }

  // The commands of the action's pipeline, after any variable declaration.
  static void collect(const std::vector<Token>& tokens, std::vector<TemplateCall>& calls) {
    size_t start = 0;
    for (size_t i = 0; i < tokens.size() && i < 4; ++i) {
      if (tokens[i].kind == Tok::Other && (tokens[i].text == ":=" || tokens[i].text == "=")) {
        bool declaration = true;
        for (size_t j = 0; j < i; ++j)
          if (tokens[j].kind != Tok::Variable && tokens[j].text != ",") declaration = false;
        if (declaration) start = i + 1;
        break;
      }
    }
    int parens = 0;
    std::vector<Token> command;
    auto flush = [&] {
      if (command.size() >= 2 && command[0].kind == Tok::Identifier && command[1].kind == Tok::String)
        calls.push_back({command[0].text, command[1].text});
      command.clear();
    };
    for (size_t i = start; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      if (t.kind == Tok::LeftParen) ++parens;
      if (t.kind == Tok::RightParen) --parens;
      if (t.kind == Tok::Pipe && parens == 0) {
        flush();
        continue;
      }
      // A parenthesised operand counts as one argument that is no string.
      if (parens > 0 || t.kind == Tok::RightParen) {
        if (t.kind == Tok::LeftParen && parens == 1) command.push_back({Tok::Other, "(...)"});
        continue;
      }
      command.push_back(t);
    }
    flush();
  }

  std::string_view text_;
  std::string_view name_;
  std::set<std::string, std::less<>> functions_;
  int line_ = 1;
};

}  // namespace

Result<std::vector<TemplateCall>> topLevelTemplateCalls(std::string_view text, std::string_view name,
                                                        const std::vector<std::string>& functions) {
  return Scanner(text, name, functions).run();
}

}  // namespace korvatine::core::pipeline
