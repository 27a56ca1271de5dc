/*
 * Maps line numbers in a text joined from several files back to the file and line they came from.
 * appendFragment builds the line table, locateTemplateError looks up the line named in an error
 * message there, and renderExcerpt cuts the surrounding lines out of the joined text. locateError
 * chains the last two. The table matches the text only if the caller joins the returned contents
 * in call order.
 */
#include "pkg/core/pipeline/config/fragment.hpp"

#include <algorithm>
#include <charconv>

#include "lib/format/format.hpp"

namespace korvatine::core::pipeline::config {

std::string appendFragment(std::vector<manifestFragment>& fragments, const std::string& file, std::string content) {
  // Without the closing newline the next file would start on this one's last line, and counting
  // newlines below would miss that line.
  if (!content.empty() && content.back() != '\n') content.push_back('\n');
  manifestFragment f;
  f.file = file;
  // After a fragment of 3 lines starting at 1, the next starts at 4. Empty content gets a count of
  // 0, so its lastLine() falls before its firstLine and no line matches it.
  f.firstLine = fragments.empty() ? 1 : fragments.back().firstLine + fragments.back().lineCount;
  f.lineCount = static_cast<int>(std::count(content.begin(), content.end(), '\n'));
  fragments.push_back(std::move(f));
  return content;
}

namespace {

// Reads a run of decimal digits at `pos`; false when there is none or it overflows.
bool readNumber(std::string_view s, size_t& pos, int& out, bool& overflow) {
  size_t start = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  if (pos == start) return false;
  auto [p, ec] = std::from_chars(s.data() + start, s.data() + pos, out);
  overflow = ec != std::errc();
  return true;
}

}  // namespace

std::pair<std::optional<templateLocation>, Error> locateTemplateError(const Error& err, std::string_view name,
                                                                      const std::vector<manifestFragment>& fragments) {
  if (err.empty()) return {std::nullopt, err};
  std::string_view msg = err.message();
  std::string prefix = "template: " + std::string(name) + ":";
  if (!msg.starts_with(prefix)) return {std::nullopt, err};
  size_t pos = prefix.size();
  int line = 0;
  bool overflow = false;
  if (!readNumber(msg, pos, line, overflow)) return {std::nullopt, err};
  std::string column;
  // The column is consumed only when ": " follows its digits; otherwise pos stays put and the
  // check below rejects the message. It is kept as text, so its overflow does not matter.
  if (pos + 1 < msg.size() && msg[pos] == ':' && msg[pos + 1] >= '0' && msg[pos + 1] <= '9') {
    size_t colStart = pos + 1;
    size_t p = colStart;
    int col = 0;
    bool colOverflow = false;
    readNumber(msg, p, col, colOverflow);
    if (msg.substr(p).starts_with(": ")) {
      column = std::string(msg.substr(colStart, p - colStart));
      pos = p;
    }
  }
  if (!msg.substr(pos).starts_with(": ")) return {std::nullopt, err};
  if (overflow) return {std::nullopt, err};
  std::string_view rest = msg.substr(pos + 2);

  auto it = std::find_if(fragments.begin(), fragments.end(),
                         [&](const manifestFragment& f) { return f.firstLine <= line && line <= f.lastLine(); });
  if (it == fragments.end()) return {std::nullopt, err};

  templateLocation loc{*it, line - it->firstLine + 1, line};
  std::string where = format("%s:%d", it->file, loc.line);
  if (!column.empty()) where += ":" + column;
  return {loc, Error::wrapping(format("%s: %s", where, rest), {err})};
}

std::string renderExcerpt(std::string_view text, const std::optional<templateLocation>& location, int context) {
  if (!location) return "";
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // Text ending in a newline leaves an empty last piece that is not a line.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();

  const auto& loc = *location;
  int first = std::max(loc.concatLine - context, loc.fragment.firstLine);
  int last = std::min({loc.concatLine + context, loc.fragment.lastLine(), static_cast<int>(lines.size())});
  if (last < first) return "";
  int offset = loc.line - loc.concatLine;
  // The last number printed is the largest, so its digit count aligns them all.
  int width = static_cast<int>(std::to_string(last + offset).size());
  std::string out;
  for (int n = first; n <= last; ++n) {
    out += format("%s%*d | %s\n", n == loc.concatLine ? "> " : "  ", width, n + offset, lines[n - 1]);
  }
  return out;
}

Error locateError(const Error& err, std::string_view name, const std::vector<manifestFragment>& fragments,
                  std::string_view text) {
  auto [location, located] = locateTemplateError(err, name, fragments);
  std::string excerpt = renderExcerpt(text, location, 3);
  if (excerpt.empty()) return located;
  excerpt.pop_back();
  return errorf("%w\n\n%s", located, excerpt);
}

}  // namespace korvatine::core::pipeline::config
