/*
 * Parses a Dockerfile into instructions whose arguments remember their byte ranges, and rewrites a
 * single argument in place. `Parse` cuts the text into lines, joins continued ones into a
 * `Logical` that maps joined bytes back to the text, and lets `parseInstruction` pick a reading by
 * keyword; here-document bodies are then taken from the lines that follow. `SetArgument` encodes
 * the new value in the old one's quoting style, puts it over the argument's range, parses the
 * result again and refuses the edit if another instruction or argument reads differently. Ranges
 * are offsets, so a `Document` must be used with the text it came from.
 */
#include "lib/dockerfile/dockerfile.hpp"

#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/format/format.hpp"
#include "lib/query/node.hpp"
#include "lib/strings/strings.hpp"

namespace korvatine::dockerfile {

namespace {

// The carriage return counts as blank, so one left on a last line without a line feed is trimmed
// like a trailing space. The line feed is not in the set, as lines are cut before this is asked.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// One line of the text: [begin, end) without its "\n" or "\r\n".
struct Line {
  size_t begin = 0;
  size_t end = 0;
};

std::vector<Line> splitLines(std::string_view t) {
  std::vector<Line> lines;
  size_t begin = 0;
  while (begin < t.size()) {
    size_t nl = t.find('\n', begin);
    size_t stop = nl == std::string_view::npos ? t.size() : nl;
    size_t end = stop;
    // A carriage return is dropped only in front of a line feed. A text that ends with a line feed
    // gets no extra empty line after it.
    if (nl != std::string_view::npos && end > begin && t[end - 1] == '\r') --end;
    lines.push_back({begin, end});
    if (nl == std::string_view::npos) break;
    begin = nl + 1;
  }
  return lines;
}

size_t skipBlanks(std::string_view s, size_t pos) {
  while (pos < s.size() && isBlank(s[pos])) ++pos;
  return pos;
}

// An instruction's lines joined, continuations and comment lines removed;
// `at` maps every byte back to the text, one past the last byte included.
struct Logical {
  std::string s;
  std::vector<size_t> at;

  // The end is taken from the last byte plus one, not from at[e], which may already lie on the
  // next line: in "ENV A=1\" continued by " B=2", the range of "1" must stop before the escape
  // byte. An empty span gives an empty range at `b`, which may be the extra last entry, as for the
  // value of "ENV A=".
  Range map(size_t b, size_t e) const {
    if (b >= e) return {at[b], at[b]};
    return {at[b], at[e - 1] + 1};
  }
};

// A word of a line: its bytes [begin, end) and its meaning.
struct Word {
  size_t begin = 0;
  size_t end = 0;
  std::string text;
  size_t eq = std::string::npos;  // first "=" outside quotes
};

// Reads from `pos` with quotes and escapes resolved, up to `stop` or, when
// `stopAtBlank`, the first blank outside quotes. An escape resolves the next
// byte outside quotes, and a double quote or the escape inside double
// quotes; an unclosed quote runs to the end.
Word scan(std::string_view s, size_t pos, size_t stop, char esc, bool stopAtBlank) {
  // `begin` and `end` cover the raw bytes, quotes included, while `text` is what they mean: a"b
  // c"d is one word that reads as ab cd.
  Word w;
  w.begin = pos;
  enum { Plain, Double, Single } state = Plain;
  size_t i = pos;
  while (i < stop) {
    char c = s[i];
    if (state == Plain) {
      if (stopAtBlank && isBlank(c)) break;
      // An escape as the very last byte has nothing to resolve and is kept as an ordinary
      // character.
      if (c == esc && i + 1 < stop) {
        w.text += s[i + 1];
        i += 2;
        continue;
      }
      if (c == '"') {
        state = Double;
      } else if (c == '\'') {
        state = Single;
      } else {
        // `eq` is a position in `s`, not in `text`, and the two drift apart as soon as a quote or
        // an escape has been resolved.
        if (c == '=' && w.eq == std::string::npos) w.eq = i;
        w.text += c;
      }
    } else if (state == Double) {
      if (c == '"') {
        // A closing quote does not end the word; only a blank in the plain state or `stop` does.
        state = Plain;
      } else if (c == esc && i + 1 < stop && (s[i + 1] == '"' || s[i + 1] == esc)) {
        w.text += s[i + 1];
        i += 2;
        continue;
      } else {
        w.text += c;
      }
    } else {
      if (c == '\'')
        state = Plain;
      else
        w.text += c;
    }
    ++i;
  }
  w.end = i;
  return w;
}

// Reads one half of a pair from its raw bytes. The halves are scanned anew because the joined
// `text` of the word no longer shows where its "=" was. Blanks do not stop it, so a value may hold
// them.
std::string unquote(std::string_view s, size_t b, size_t e, char esc) { return scan(s, b, e, esc, false).text; }

std::vector<Word> words(std::string_view s, size_t pos, char esc) {
  std::vector<Word> out;
  // Each scan starts on a byte that is not blank and so takes at least one, which keeps the loop
  // moving.
  pos = skipBlanks(s, pos);
  while (pos < s.size()) {
    out.push_back(scan(s, pos, s.size(), esc, true));
    pos = skipBlanks(s, out.back().end);
  }
  return out;
}

// A JSON string at s[i] == '"'; on success `i` is past its closing quote.
bool jsonString(std::string_view s, size_t& i, std::string& out) {
  size_t b = i++;
  while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
  // Stepping over an escape moves by two and can pass the end, hence the comparison with >=. Only
  // the end of the string is found here; the JSON parser, called with exceptions off, judges the
  // escapes inside.
  if (i >= s.size()) return false;
  ++i;
  auto v = nlohmann::json::parse(s.substr(b, i - b), nullptr, false);
  if (v.is_discarded() || !v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// The list form from `pos`: a JSON array of strings and nothing after it.
bool listForm(const Logical& L, size_t pos, std::vector<Argument>& args) {
  std::string_view s = L.s;
  if (pos >= s.size() || s[pos] != '[') return false;
  // Elements are gathered apart and handed over only on success. The callers fall back to another
  // form when this returns false, and `args` must not hold half a list by then.
  std::vector<Argument> out;
  size_t i = skipBlanks(s, pos + 1);
  if (i < s.size() && s[i] == ']') {
    ++i;
  } else {
    while (true) {
      if (i >= s.size() || s[i] != '"') return false;
      size_t b = i;
      Argument a;
      a.kind = ArgKind::Element;
      if (!jsonString(s, i, a.text)) return false;
      // The range takes in both quotes, so an edit replaces them together with the text.
      a.range = L.map(b, i);
      out.push_back(std::move(a));
      i = skipBlanks(s, i);
      if (i < s.size() && s[i] == ',') {
        i = skipBlanks(s, i + 1);
        continue;
      }
      if (i < s.size() && s[i] == ']') {
        ++i;
        break;
      }
      return false;
    }
  }
  // Text after the bracket turns the whole into something else: ["a"] b is no list. A comma before
  // the closing bracket fails too, since a quote has to follow it.
  if (skipBlanks(s, i) != s.size()) return false;
  for (Argument& a : out) args.push_back(std::move(a));
  return true;
}

// The rest of the line is one argument with its quotes and escapes left as written. With nothing
// left there is no argument at all, not an empty one.
void commandForm(const Logical& L, size_t pos, std::vector<Argument>& args) {
  if (pos >= L.s.size()) return;
  Argument a;
  a.kind = ArgKind::Command;
  a.text = L.s.substr(pos);
  a.range = L.map(pos, L.s.size());
  args.push_back(std::move(a));
}

// Here `text` has its quotes resolved while the range still covers them, so an edit has to bring
// its own quoting.
void wordForm(const Logical& L, size_t pos, char esc, ArgKind kind, std::vector<Argument>& args) {
  for (Word& w : words(L.s, pos, esc)) {
    Argument a;
    a.kind = kind;
    a.text = std::move(w.text);
    a.range = L.map(w.begin, w.end);
    args.push_back(std::move(a));
  }
}

Status pairForm(const Logical& L, size_t pos, char esc, const std::string& keyword, std::vector<Argument>& args) {
  const std::string KW = upper(keyword);
  std::vector<Word> ws = words(L.s, pos, esc);
  if (ws.empty()) return fail(format("%s needs a name and a value", KW));
  std::string_view s = L.s;
  // The first word alone decides between the two forms. After "A=1" each further word must be a
  // pair as well, while in "ENV A b=c" the value is all of "b=c".
  if (ws[0].eq != std::string::npos) {
    for (const Word& w : ws) {
      if (w.eq == std::string::npos)
        return fail(format("%s %q is not of the form name=value", KW, s.substr(w.begin, w.end - w.begin)));
      if (w.eq == w.begin) return fail(format("%s has a pair without a name", KW));
      // A pair gives three arguments in the order name, value, separator, so in "ENV A=1 B=2" the
      // second name has index 3. The separator comes last although it stands in the middle of the
      // text.
      args.push_back({ArgKind::Key, unquote(s, w.begin, w.eq, esc), L.map(w.begin, w.eq)});
      args.push_back({ArgKind::Value, unquote(s, w.eq + 1, w.end, esc), L.map(w.eq + 1, w.end)});
      args.push_back({ArgKind::Separator, "=", L.map(w.eq, w.eq + 1)});
    }
    return {};
  }
  const Word& key = ws[0];
  size_t rest = skipBlanks(s, key.end);
  if (rest >= s.size()) return fail(format("%s %s has no value", KW, key.text));
  args.push_back({ArgKind::Key, key.text, L.map(key.begin, key.end)});
  args.push_back({ArgKind::LineValue, unquote(s, rest, s.size(), esc), L.map(rest, s.size())});
  // The blank form has no "=", so its separator is an empty argument at the end of the name; both
  // forms thus have the same three-part layout.
  args.push_back({ArgKind::Separator, "", L.map(key.end, key.end)});
  return {};
}

bool nameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

// Here-document markers of a plain RUN, COPY or ADD: "<<" starting a word
// outside quotes, "-" for tab stripping, then the name, maybe quoted.
std::vector<Heredoc> heredocMarkers(std::string_view s, size_t pos, char esc) {
  std::vector<Heredoc> out;
  enum { Plain, Double, Single } state = Plain;
  for (size_t i = pos; i < s.size(); ++i) {
    char c = s[i];
    if (state == Single) {
      if (c == '\'') state = Plain;
      continue;
    }
    if (state == Double) {
      if (c == esc)
        ++i;
      else if (c == '"')
        state = Plain;
      continue;
    }
    if (c == esc) {
      ++i;
      continue;
    }
    if (c == '"') {
      state = Double;
      continue;
    }
    if (c == '\'') {
      state = Single;
      continue;
    }
    if (c != '<' || i + 1 >= s.size() || s[i + 1] != '<') continue;
    // The marker must start a word, so a<<EOF is passed over. This also stops the second "<" of a
    // here-string from being taken for a marker.
    if (i > pos && !isBlank(s[i - 1])) continue;
    size_t j = i + 2;
    if (j < s.size() && s[j] == '<') continue;  // a here-string
    Heredoc h;
    if (j < s.size() && s[j] == '-') {
      h.stripTabs = true;
      ++j;
    }
    char quote = 0;
    if (j < s.size() && (s[j] == '"' || s[j] == '\'')) quote = s[j++];
    size_t b = j;
    while (j < s.size() && nameByte(s[j])) ++j;
    if (j == b) continue;
    h.name = std::string(s.substr(b, j - b));
    if (quote) {
      // Without the matching closing quote this is no marker. `i` has not moved, so the scan goes
      // on and meets the quote as the start of a quoted part.
      if (j >= s.size() || s[j] != quote) continue;
      h.quoted = true;
      ++j;
    }
    out.push_back(std::move(h));
    // One byte back, because the loop adds one. Several markers on a line are kept in order, which
    // is the order their bodies follow in.
    i = j - 1;
  }
  return out;
}

// Leading "--" words are split off as flags for these keywords only. After CMD, for one, they stay
// part of the command.
bool takesFlags(const std::string& kw) {
  return kw == "from" || kw == "run" || kw == "copy" || kw == "add" || kw == "healthcheck";
}

// One instruction from `pos` of the joined line. `nested` is set for the
// instruction inside ONBUILD, which cannot hold another.
Status parseInstruction(const Logical& L, size_t pos, char esc, bool nested, Instruction& ins) {
  std::string_view s = L.s;
  size_t kb = pos;
  while (pos < s.size() && !isBlank(s[pos])) ++pos;
  ins.keyword = strings::ToLowerASCII(s.substr(kb, pos - kb));
  // A first range that ends with the joined line; `Parse` sets the end anew once it knows about
  // here-documents.
  ins.range = L.map(kb, s.size());
  pos = skipBlanks(s, pos);
  const std::string& kw = ins.keyword;
  if (takesFlags(kw)) {
    while (pos + 1 < s.size() && s[pos] == '-' && s[pos + 1] == '-') {
      Word w = scan(s, pos, s.size(), esc, true);
      // Flags are kept as written, with quotes unresolved. The first word without "--" ends them,
      // so a later "--x" belongs to the arguments.
      ins.flags.push_back({std::string(s.substr(w.begin, w.end - w.begin)), L.map(w.begin, w.end)});
      pos = skipBlanks(s, w.end);
    }
  }
  if (kw == "env" || kw == "label") return pairForm(L, pos, esc, kw, ins.args);
  if (kw == "onbuild") {
    if (nested) return fail(std::string("ONBUILD cannot hold another ONBUILD"));
    if (pos >= s.size()) return fail(std::string("ONBUILD needs an instruction"));
    Instruction inner;
    // The inner instruction is read from the same joined line, so its ranges are offsets into the
    // full text too and need no shifting.
    if (auto st = parseInstruction(L, pos, esc, true, inner); !st) return st;
    ins.nested.push_back(std::move(inner));
    return {};
  }
  if (kw == "run" || kw == "cmd" || kw == "entrypoint" || kw == "shell") {
    ins.listForm = listForm(L, pos, ins.args);
    if (!ins.listForm) commandForm(L, pos, ins.args);
  } else if (kw == "add" || kw == "copy" || kw == "volume") {
    ins.listForm = listForm(L, pos, ins.args);
    if (!ins.listForm) wordForm(L, pos, esc, ArgKind::Word, ins.args);
  } else if (kw == "healthcheck") {
    Word first = scan(s, pos, s.size(), esc, true);
    // "HEALTHCHECK CMD curl x" gives the word CMD followed by the command "curl x", or by list
    // elements. The bounds test comes first because `pos` may be at the end, where the scan gives
    // an empty word.
    if (pos < s.size() && upper(first.text) == "CMD") {
      ins.args.push_back({ArgKind::Word, first.text, L.map(first.begin, first.end)});
      size_t rest = skipBlanks(s, first.end);
      ins.listForm = listForm(L, rest, ins.args);
      if (!ins.listForm) commandForm(L, rest, ins.args);
    } else {
      wordForm(L, pos, esc, ArgKind::Word, ins.args);
    }
  } else if (kw == "workdir" || kw == "user" || kw == "maintainer" || kw == "stopsignal") {
    commandForm(L, pos, ins.args);
  } else if (kw == "arg") {
    wordForm(L, pos, esc, ArgKind::NameValue, ins.args);
  } else {
    wordForm(L, pos, esc, ArgKind::Word, ins.args);
  }
  // `pos` is past the flags here. The list form is left out, as "<<" in a JSON string is plain
  // text.
  if ((kw == "run" || kw == "copy" || kw == "add") && !ins.listForm) ins.heredocs = heredocMarkers(s, pos, esc);
  return {};
}

// A parser directive line: "#", a name, "=", a value; blanks around each.
bool directiveLine(std::string_view line, std::string& name, std::string& value) {
  size_t i = skipBlanks(line, 0);
  if (i >= line.size() || line[i] != '#') return false;
  i = skipBlanks(line, i + 1);
  size_t b = i;
  while (i < line.size() && ((line[i] >= 'a' && line[i] <= 'z') || (line[i] >= 'A' && line[i] <= 'Z'))) ++i;
  if (i == b) return false;
  name = strings::ToLowerASCII(line.substr(b, i - b));
  i = skipBlanks(line, i);
  if (i >= line.size() || line[i] != '=') return false;
  i = skipBlanks(line, i + 1);
  size_t e = line.size();
  while (e > i && isBlank(line[e - 1])) --e;
  // A directive without a value does not count as one; the line is then taken as an ordinary
  // comment.
  if (e == i) return false;
  value = std::string(line.substr(i, e - i));
  return true;
}

bool commentOrBlank(std::string_view line) {
  size_t i = skipBlanks(line, 0);
  return i >= line.size() || line[i] == '#';
}

// The line ends with the escape byte, blanks after it allowed: [begin, end)
// of the line without them, or npos.
size_t continued(std::string_view line, char esc) {
  size_t e = line.size();
  while (e > 0 && isBlank(line[e - 1])) --e;
  if (e > 0 && line[e - 1] == esc) return e - 1;
  return std::string_view::npos;
}

}  // namespace

Result<Document> Parse(std::string_view text) {
  Document doc;
  const std::vector<Line> lines = splitLines(text);
  auto lineText = [&](size_t i) { return text.substr(lines[i].begin, lines[i].end - lines[i].begin); };
  bool directives = true;
  size_t i = 0;
  while (i < lines.size()) {
    std::string_view line = lineText(i);
    if (directives) {
      std::string name, value;
      // Other names are treated as comments, and any line that is not a known directive ends the
      // directive block for good, even a blank one. A later "# escape=" has no effect.
      if (directiveLine(line, name, value) && (name == "syntax" || name == "escape" || name == "check")) {
        for (const Directive& d : doc.directives)
          if (d.name == name) return fail(format("line %d: only one %s parser directive can be used", i + 1, name));
        if (name == "escape") {
          if (value != "\\" && value != "`")
            return fail(format("line %d: invalid escape character %q: it must be ` or \\", i + 1, value));
          // Takes effect from the next line on: both the joining of lines and the reading of
          // quotes use it.
          doc.escape = value[0];
        }
        doc.directives.push_back({name, value, i});
        ++i;
        continue;
      }
      directives = false;
    }
    if (commentOrBlank(line)) {
      size_t k = skipBlanks(line, 0);
      if (k < line.size()) doc.comments.push_back({std::string(line.substr(k)), i});
      ++i;
      continue;
    }
    // One instruction: its lines joined while they end with the escape byte.
    Instruction ins;
    ins.line = i;
    Logical L;
    size_t first = skipBlanks(line, 0);
    size_t from = lines[i].begin + first;
    while (true) {
      std::string_view cur = text.substr(from, lines[i].end - from);
      size_t cut = continued(cur, doc.escape);
      size_t keep = cut == std::string_view::npos ? cur.size() : cut;
      for (size_t k = 0; k < keep; ++k) {
        L.s += cur[k];
        L.at.push_back(from + k);
      }
      if (cut == std::string_view::npos) break;
      ++i;
      // Comment and blank lines inside a continued instruction do not end it. Comments are still
      // recorded, but their bytes never enter the joined line.
      while (i < lines.size() && commentOrBlank(lineText(i))) {
        std::string_view c = lineText(i);
        size_t k = skipBlanks(c, 0);
        if (k < c.size()) doc.comments.push_back({std::string(c.substr(k)), i});
        ++i;
      }
      if (i >= lines.size()) {
        // The text ended after an escape byte. Stepping back keeps `i` on an existing line, since
        // `endLine` is set from it below.
        --i;
        break;
      }
      from = lines[i].begin;
    }
    while (!L.s.empty() && isBlank(L.s.back())) {
      // Both are shortened together, because at[k] must stay the position of s[k].
      L.s.pop_back();
      L.at.pop_back();
    }
    // This is the extra entry `map` relies on. "RUN a" at the start of the text has positions 0 to
    // 4 and then 5; with nothing joined, the start of the instruction is used.
    L.at.push_back(L.at.empty() ? lines[ins.line].begin + first : L.at.back() + 1);
    if (auto st = parseInstruction(L, 0, doc.escape, false, ins); !st)
      return fail(format("line %d: %s", ins.line + 1, st.error().message()));
    ins.endLine = i;
    ++i;
    // Here-document bodies follow the instruction's last line, one after another.
    Instruction& owner = ins.nested.empty() ? ins : ins.nested.front();
    for (Heredoc& h : owner.heredocs) {
      size_t start = i < lines.size() ? lines[i].begin : text.size();
      bool closed = false;
      while (i < lines.size()) {
        std::string_view body = lineText(i);
        // When the line holds tabs only, the search gives npos and the minimum removes the whole
        // line.
        if (h.stripTabs) body.remove_prefix(std::min(body.size(), body.find_first_not_of('\t')));
        // The closing line must equal the name exactly once tabs are stripped where asked; a space
        // behind it makes it part of the body.
        if (body == h.name) {
          h.bodyRange = {start, lines[i].begin};
          ins.endLine = i;
          ins.range.end = lines[i].end;
          closed = true;
          ++i;
          break;
        }
        // The body gets plain line feeds even where the text has "\r\n"; `bodyRange` still covers
        // the original bytes.
        h.body += body;
        h.body += '\n';
        ++i;
      }
      if (!closed) return fail(format("line %d: here-document %q is never closed", ins.line + 1, h.name));
    }
    if (owner.heredocs.empty()) ins.range.end = L.at.back();
    // The inner instruction runs to the end of the line and of its here-documents, so both share
    // one end.
    if (!ins.nested.empty()) ins.nested.front().range.end = ins.range.end;
    doc.instructions.push_back(std::move(ins));
  }
  return doc;
}

namespace {

bool needsQuotes(std::string_view v, char esc) {
  // An empty word can only be written as a pair of quotes.
  if (v.empty()) return true;
  for (char c : v)
    if (isBlank(c) || c == '"' || c == '\'' || c == esc) return true;
  return false;
}

std::string doubleQuoted(std::string_view v, char esc) {
  std::string out = "\"";
  for (char c : v) {
    // The inverse of the double-quoted state of `scan`, which resolves just these two bytes after
    // an escape. With a backslash, a"b is written as "a\"b".
    if (c == '"' || c == esc) out += esc;
    out += c;
  }
  out += '"';
  return out;
}

bool enclosedIn(std::string_view raw, char q) { return raw.size() >= 2 && raw.front() == q && raw.back() == q; }

// A word that reads as `v`, quoted as the old word was when it was quoted.
std::string quoteWord(std::string_view v, std::string_view old, char esc) {
  // Inside single quotes nothing can be escaped, so a value with a single quote moves on to double
  // quotes: replacing 'a' with it's gives "it's".
  if (enclosedIn(old, '\'') && v.find('\'') == std::string_view::npos) return "'" + std::string(v) + "'";
  if (enclosedIn(old, '"') || needsQuotes(v, esc)) return doubleQuoted(v, esc);
  return std::string(v);
}

std::string trimmed(std::string_view v) {
  size_t b = 0, e = v.size();
  while (b < e && isBlank(v[b])) ++b;
  while (e > b && isBlank(v[e - 1])) --e;
  return std::string(v.substr(b, e - b));
}

// What an argument reads as once `value` is written there.
std::string meaning(const Argument& a, std::string_view value) {
  // A command loses its outer blanks when it is written, so the value read back has to be compared
  // in trimmed form.
  return a.kind == ArgKind::Command ? trimmed(value) : std::string(value);
}

// The argument at `skip` is the one being edited and is not compared; npos compares them all. The
// counts must agree even so, which makes the same index valid in both lists.
bool sameArgs(const std::vector<Argument>& a, const std::vector<Argument>& b, size_t skip) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (k != skip && (a[k].kind != b[k].kind || a[k].text != b[k].text)) return false;
  return true;
}

// Ranges and line numbers are left out, since an edit moves everything behind it. What the
// instructions mean has to stay the same.
bool sameInstruction(const Instruction& a, const Instruction& b, size_t skip) {
  if (a.keyword != b.keyword || a.listForm != b.listForm || a.flags.size() != b.flags.size() ||
      a.heredocs.size() != b.heredocs.size() || a.nested.size() != b.nested.size())
    return false;
  for (size_t k = 0; k < a.flags.size(); ++k)
    if (a.flags[k].text != b.flags[k].text) return false;
  for (size_t k = 0; k < a.heredocs.size(); ++k) {
    const Heredoc &x = a.heredocs[k], &y = b.heredocs[k];
    if (x.name != y.name || x.stripTabs != y.stripTabs || x.quoted != y.quoted || x.body != y.body) return false;
  }
  if (!sameArgs(a.args, b.args, skip)) return false;
  // The nested instruction of ONBUILD holds no ONBUILD: one level only.
  if (!a.nested.empty() && !sameInstruction(a.nested.front(), b.nested.front(), std::string::npos)) return false;
  return true;
}

}  // namespace

namespace {

Result<std::string> encodeWith(const Document& doc, const Instruction& ins, size_t arg, std::string_view value,
                               std::string_view old) {
  const std::string KW = upper(ins.keyword);
  if (arg >= ins.args.size()) return fail(format("%s has no argument %d", KW, arg));
  const Argument& a = ins.args[arg];
  const char esc = doc.escape;
  switch (a.kind) {
    // Handled ahead of the line break test, because a JSON string can hold a line break as an
    // escape.
    case ArgKind::Element: return query::QuoteJSON(value);
    case ArgKind::Separator:
      // Writing back the same separator succeeds and leaves the original bytes; nothing else is
      // accepted, as it would turn one pair form into the other.
      if (value == a.text) return std::string(old);
      return fail(format("%s: the separator of a pair cannot be set", KW));
    default: break;
  }
  // Written raw, a line break would end the instruction and make the rest of the value a new one.
  if (value.find_first_of("\r\n") != std::string_view::npos)
    return fail(format("%s cannot hold a line break outside the list form", KW));
  switch (a.kind) {
    case ArgKind::Key:
      if (value.empty() || value.find('=') != std::string_view::npos || needsQuotes(value, esc))
        return fail(format("%s pair name %q cannot hold blanks, quotes or \"=\"", KW, value));
      return std::string(value);
    case ArgKind::Command: return trimmed(value);
    case ArgKind::NameValue: {
      size_t eq = value.find('=');
      size_t oldEq = old.find('=');
      if (eq == std::string_view::npos) return quoteWord(value, old, esc);
      // Only the part after "=" is quoted, in the style of the old value part: for old V="a b" and
      // value V=c the result is V="c". Quotes around the whole would no longer match that style.
      std::string_view oldValue = oldEq == std::string_view::npos ? std::string_view() : old.substr(oldEq + 1);
      return std::string(value.substr(0, eq + 1)) + quoteWord(value.substr(eq + 1), oldValue, esc);
    }
    case ArgKind::LineValue:
      if (enclosedIn(old, '\'') && value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
      // The value runs to the end of the line, so blanks inside need no quotes. Outer blanks would
      // be lost, though, and an empty value would read as missing, so both are quoted.
      if (enclosedIn(old, '"') || value.empty() || trimmed(value) != value ||
          value.find_first_of(std::string("\"'") + esc) != std::string_view::npos)
        return doubleQuoted(value, esc);
      return std::string(value);
    default: return quoteWord(value, old, esc);
  }
}

}  // namespace

Result<std::string> SetArgument(std::string_view text, const Document& doc, size_t ins, size_t arg,
                                std::string_view value) {
  if (ins >= doc.instructions.size()) return fail(format("the Dockerfile has no instruction %d", ins));
  const Instruction& target = doc.instructions[ins];
  if (arg >= target.args.size()) return fail(format("%s has no argument %d", upper(target.keyword), arg));
  const Range r = target.args[arg].range;
  // `doc` must come from parsing this same `text`; a range that does not fit shows that it does
  // not.
  if (r.begin > r.end || r.end > text.size()) return fail(std::string("the Dockerfile changed since it was read"));
  auto enc = encodeWith(doc, target, arg, value, text.substr(r.begin, r.end - r.begin));
  if (!enc) return fail(enc.error());
  std::string out;
  out.reserve(text.size() + enc->size());
  // Every byte outside the range is copied unchanged, so comments, line endings and the layout of
  // other instructions survive.
  out.append(text.substr(0, r.begin));
  out.append(*enc);
  out.append(text.substr(r.end));
  // The edit must leave every other instruction and argument as it was.
  auto again = Parse(out);
  // Counts are compared before the loop indexes both lists. An edit can fail here even though its
  // encoding went well: "<<X" as a COPY source reads as a here-document that is never closed, and
  // a command ending in the escape byte would swallow the next line.
  bool same = again.has_value() && again->instructions.size() == doc.instructions.size() &&
              again->directives.size() == doc.directives.size() && again->escape == doc.escape;
  for (size_t k = 0; same && k < doc.instructions.size(); ++k)
    same = sameInstruction(doc.instructions[k], again->instructions[k], k == ins ? arg : std::string::npos);
  // `sameArgs` skipped the edited argument, so its text is checked here; the index is valid
  // because the counts already agreed.
  if (same) same = again->instructions[ins].args[arg].text == meaning(target.args[arg], value);
  if (!same)
    return fail(format("%q cannot be written as argument %d of %s on line %d without changing the other "
                       "instructions",
                       value, arg, upper(target.keyword), target.line + 1));
  return out;
}

}  // namespace korvatine::dockerfile
