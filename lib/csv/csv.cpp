// The CSV reader and writer.

#include "lib/csv/csv.hpp"

#include "lib/format/format.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::csv {

std::string Encode(char32_t c) {
  std::string out;
  unicode::appendRune(out, c);
  return out;
}

namespace {

bool validDelimiter(char32_t c) {
  return c != 0 && c != '"' && c != '\r' && c != '\n' && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) &&
         c != 0xFFFD;
}

Error parseError(size_t startLine, size_t line, size_t column, std::string_view what) {
  if (startLine != line)
    return Error(format("record on line %d; parse error on line %d, column %d: %s", startLine, line, column,
                        std::string(what)));
  return Error(format("parse error on line %d, column %d: %s", line, column, std::string(what)));
}

}  // namespace

Result<std::vector<Unit>> Read(std::string_view text, const Options& options) {
  if (!validDelimiter(options.comma) || (options.comment != 0 && !validDelimiter(options.comment)) ||
      options.comma == options.comment)
    return fail("csv: invalid field or comment delimiter");
  const std::string comma = Encode(options.comma);
  const std::string comment = options.comment != 0 ? Encode(options.comment) : "";
  std::vector<Unit> units;
  size_t pos = 0, line = 0;
  long long expected = -1;

  // The next physical line [pos, lineEnd) and its ending.
  auto nextLine = [&](size_t from, size_t& contentEnd, size_t& after, std::string_view& ending) {
    size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) {
      contentEnd = after = text.size();
      ending = "";
      if (contentEnd > from && text[contentEnd - 1] == '\r') {
        // Go drops a final carriage return at the end of the text.
        contentEnd -= 1;
      }
      return;
    }
    after = nl + 1;
    if (nl > from && text[nl - 1] == '\r') {
      contentEnd = nl - 1;
      ending = text.substr(nl - 1, 2);
    } else {
      contentEnd = nl;
      ending = text.substr(nl, 1);
    }
  };

  while (pos < text.size()) {
    ++line;
    size_t contentEnd, after;
    std::string_view ending;
    nextLine(pos, contentEnd, after, ending);
    if (!comment.empty() && text.substr(pos, comment.size()) == comment) {
      units.push_back(Unit{Unit::Kind::Comment, {}, pos, after, line, ending});
      pos = after;
      continue;
    }
    if (contentEnd == pos) {
      units.push_back(Unit{Unit::Kind::Empty, {}, pos, after, line, ending});
      pos = after;
      continue;
    }
    Unit u;
    u.begin = pos;
    u.line = line;
    size_t startLine = line;
    size_t i = pos;
    size_t lineStart = pos;
    while (true) {
      std::string field;
      if (i < contentEnd && text[i] == '"') {
        size_t quoteCol = i - lineStart + 1;
        ++i;
        bool closed = false;
        while (!closed) {
          size_t q = text.find('"', i);
          if (q == std::string_view::npos || q >= contentEnd) {
            // The field goes on past the end of this line.
            if (after >= text.size() && contentEnd == text.size()) {
              return fail(parseError(startLine, line, quoteCol, "extraneous or missing \" in quoted-field"));
            }
            field.append(text.substr(i, contentEnd - i));
            field += '\n';
            if (after >= text.size()) return fail(parseError(startLine, line + 1, 1, "extraneous or missing \" in quoted-field"));
            ++line;
            lineStart = after;
            i = after;
            nextLine(i, contentEnd, after, ending);
            continue;
          }
          field.append(text.substr(i, q - i));
          i = q + 1;
          if (i < contentEnd && text[i] == '"') {
            field += '"';
            ++i;
          } else if (i == contentEnd || text.substr(i, comma.size()) == comma) {
            closed = true;
          } else {
            return fail(parseError(startLine, line, i - lineStart + 1, "extraneous or missing \" in quoted-field"));
          }
        }
      } else {
        size_t e = text.find(comma, i);
        if (e == std::string_view::npos || e > contentEnd) e = contentEnd;
        field = std::string(text.substr(i, e - i));
        size_t bare = field.find('"');
        if (bare != std::string::npos)
          return fail(parseError(startLine, line, i - lineStart + bare + 1, "bare \" in non-quoted field"));
        i = e;
      }
      u.fields.push_back(std::move(field));
      if (i < contentEnd && text.substr(i, comma.size()) == comma) {
        i += comma.size();
        if (i == contentEnd) {
          u.fields.emplace_back();
          break;
        }
        continue;
      }
      break;
    }
    u.end = after;
    u.ending = ending;
    if (options.sameFieldCount) {
      if (expected < 0) expected = static_cast<long long>(u.fields.size());
      else if (static_cast<long long>(u.fields.size()) != expected)
        return fail(format("record on line %d: wrong number of fields", startLine));
    }
    units.push_back(std::move(u));
    pos = after;
  }
  return units;
}

std::string FormatRecord(const std::vector<std::string>& fields, char32_t comma, char32_t comment) {
  const std::string sep = Encode(comma);
  const std::string commentText = comment != 0 ? Encode(comment) : "";
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += sep;
    const std::string& f = fields[i];
    bool quote = false;
    if (!f.empty()) {
      quote = f == "\\." || f.find(sep) != std::string::npos || f.find_first_of("\"\r\n") != std::string::npos ||
              f[0] == ' ' || f[0] == '\t' || f[0] == '\v' || f[0] == '\f' ||
              f.compare(0, 2, "\xC2\x85") == 0 || f.compare(0, 2, "\xC2\xA0") == 0 ||
              (i == 0 && !commentText.empty() && f.compare(0, commentText.size(), commentText) == 0);
    }
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += "\"\"";
      else out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace korvatine::csv
