#include "lib/unitfile/unitfile.hpp"

#include <algorithm>

#include "lib/format/format.hpp"

namespace korvatine::unitfile {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Result<std::vector<Option>> Read(std::string_view text) {
  std::vector<Option> out;
  std::string section;
  bool inSection = false;
  size_t pos = 0;
  int lineNo = 0;
  // One physical line: [begin, end) without its line end; `next` after it.
  auto lineAt = [&](size_t at, size_t& end, size_t& next) {
    size_t nl = text.find('\n', at);
    next = nl == std::string_view::npos ? text.size() : nl + 1;
    end = nl == std::string_view::npos ? text.size() : nl;
    if (end > at && text[end - 1] == '\r') --end;
  };
  while (pos < text.size()) {
    size_t end = 0, next = 0;
    lineAt(pos, end, next);
    ++lineNo;
    if (end - pos > kMaxLineLength) return fail(format("line too long (max %d bytes)", kMaxLineLength));
    size_t b = pos;
    while (b < end && blank(text[b])) ++b;
    size_t e = end;
    while (e > b && blank(text[e - 1])) --e;
    std::string_view line = text.substr(b, e - b);
    if (line.empty() || line[0] == '#' || line[0] == ';') {
      pos = next;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']' || line.size() < 3)
        return fail(format("line %d: section header %q is not of the form \"[Name]\"", lineNo, std::string(line)));
      section = std::string(line.substr(1, line.size() - 2));
      inSection = true;
      pos = next;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      return fail(format("line %d: expected \"name=value\", found %q", lineNo, std::string(line)));
    if (!inSection) return fail(format("line %d: option %q outside of a section", lineNo, std::string(line)));
    std::string_view name = line.substr(0, eq);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    if (name.empty()) return fail(format("line %d: option without a name", lineNo));
    Option o;
    o.section = section;
    o.name = std::string(name);
    size_t vb = b + eq + 1;
    while (vb < e && blank(text[vb])) ++vb;
    size_t ve = std::max(vb, e);
    // A trailing backslash continues the value on the next line.
    while (ve > vb && text[ve - 1] == '\\' && next < text.size()) {
      size_t cend = 0, cnext = 0;
      lineAt(next, cend, cnext);
      ++lineNo;
      if (cend - next > kMaxLineLength) return fail(format("line too long (max %d bytes)", kMaxLineLength));
      size_t ce = cend;
      while (ce > next && blank(text[ce - 1])) --ce;
      size_t first = next;
      next = cnext;
      // An empty line ends the value.
      if (ce == first) break;
      ve = ce;
    }
    o.valueBegin = vb;
    o.valueEnd = ve;
    o.value = std::string(text.substr(vb, ve - vb));
    // A continuation keeps its line breaks as "\n".
    std::string v;
    for (size_t i = 0; i < o.value.size(); ++i)
      if (!(o.value[i] == '\r' && i + 1 < o.value.size() && o.value[i + 1] == '\n')) v += o.value[i];
    o.value = std::move(v);
    out.push_back(std::move(o));
    pos = next;
  }
  return out;
}

Result<std::string> Apply(std::string_view text, const std::vector<Option>& options, std::vector<Edit> edits) {
  for (const auto& e : edits) {
    if (e.index >= options.size()) return fail("option index out of range");
    if (e.value.find_first_of("\r\n") != std::string::npos)
      return fail(format("value %q holds a line break, which a unit file cannot hold in one option", e.value));
  }
  std::sort(edits.begin(), edits.end(), [&](const Edit& a, const Edit& b) {
    return options[a.index].valueBegin > options[b.index].valueBegin;
  });
  std::string out(text);
  for (const auto& e : edits) {
    const Option& o = options[e.index];
    out.replace(o.valueBegin, o.valueEnd - o.valueBegin, e.value);
  }
  return out;
}

}  // namespace korvatine::unitfile
