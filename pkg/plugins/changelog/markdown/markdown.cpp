// Sections are cut from cmark-gfm's tree: each section's blocks move into a
// document of their own, which is rendered to HTML and converted back.

#include "pkg/plugins/changelog/markdown/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <memory>

#include "lib/format/format.hpp"
#include "lib/htmlmd/htmlmd.hpp"
#include "lib/strings/lines.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::changelog::markdown {

namespace log = ::korvatine::core::log;

namespace {

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
// Freeing a node frees its children too, so one owner per tree root is enough.
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The heading's content lines as written: an ATX heading without its
// opening and closing hashes, a setext heading without its underline.
std::string rawTitle(cmark_node* heading, const std::vector<std::string_view>& lines) {
  const int start = cmark_node_get_start_line(heading);
  const int end = cmark_node_get_end_line(heading);
  // cmark counts lines from 1. A number outside the text gives an empty line instead of a read
  // past the end.
  auto line = [&](int n) -> std::string_view {
    if (n < 1 || static_cast<size_t>(n) > lines.size()) return {};
    return lines[static_cast<size_t>(n - 1)];
  };
  std::string_view first = trimBlanks(line(start));
  if (first.starts_with("#")) {
    size_t hashes = 0;
    while (hashes < first.size() && first[hashes] == '#') ++hashes;
    // For the line "## v1.2 ##" this leaves "v1.2 ##", and the closing run is then cut to give
    // "v1.2". In "## C#" the last hash follows a letter and stays part of the title.
    std::string_view content = trimBlanks(first.substr(hashes));
    // A closing run of hashes counts only after a blank (or alone).
    size_t close = content.size();
    while (close > 0 && content[close - 1] == '#') --close;
    // Nothing but hashes, or nothing at all, is left: the title is empty. Returning here also
    // keeps the next line from reading before the start of the content.
    if (close == 0) return "";
    if (close < content.size() && isBlank(content[close - 1])) content = trimBlanks(content.substr(0, close));
    return std::string(content);
  }
  std::vector<std::string_view> content;
  for (int n = start; n <= end; ++n) content.push_back(trimBlanks(line(n)));
  while (!content.empty() && content.back().empty()) content.pop_back();
  auto underline = [](std::string_view l) {
    return !l.empty() && (l.find_first_not_of('=') == std::string_view::npos ||
                          l.find_first_not_of('-') == std::string_view::npos);
  };
  // The underline goes only if another line remains, so a single line of dashes is kept as the
  // title. Trailing empty lines were removed first, so that the underline is the last one.
  if (content.size() > 1 && underline(content.back())) content.pop_back();
  std::string out;
  // Lines are joined with nothing between them: "Release" above "1.2.0" gives "Release1.2.0".
  for (auto l : content) out += std::string(l);
  return out;
}

// Level 2 is the section's own title and is kept apart from its body. A level 1 heading inside a
// section is left out as well, but the blocks after it stay; level 3 and deeper are rendered.
bool dropped(cmark_node* n) {
  return cmark_node_get_type(n) == CMARK_NODE_HEADING && cmark_node_get_heading_level(n) <= 2;
}

}  // namespace

Result<Sections> ParseMarkdown(std::string_view text) {
  // Has to run before the extensions are looked up by name, or none would be found.
  cmark_gfm_core_extensions_ensure_registered();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  if (!parser) return fail("walking the markdown: the parser could not be made");
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    cmark_syntax_extension* ext = cmark_find_syntax_extension(name);
    if (!ext || !cmark_parser_attach_syntax_extension(parser.get(), ext))
      return fail(format("walking the markdown: extension %s is not available", name));
  }
  cmark_parser_feed(parser.get(), text.data(), text.size());
  NodePtr document(cmark_parser_finish(parser.get()));
  if (!document) return fail("walking the markdown: the text could not be parsed");
  // The list belongs to the parser, which therefore must live until the last section is rendered.
  cmark_llist* extensions = cmark_parser_get_syntax_extensions(parser.get());
  const auto lines = strings::SplitMarkdownLines(text);

  struct Open {
    std::string title;
    std::vector<cmark_node*> astNodes;
  };
  std::vector<Open> open;
  // Nodes are only collected here and moved in the second loop, because unlinking a node clears
  // the link to its next sibling and would end this walk. Only top-level headings open a section,
  // and blocks before the first one belong to none.
  for (cmark_node* n = cmark_node_first_child(document.get()); n; n = cmark_node_next(n)) {
    if (cmark_node_get_type(n) == CMARK_NODE_HEADING && cmark_node_get_heading_level(n) == 2)
      open.push_back(Open{rawTitle(n, lines), {}});
    if (!open.empty()) open.back().astNodes.push_back(n);
  }

  Sections out;
  for (auto& o : open) {
    // Moved blocks now belong to this document and are freed with it at the end of each round;
    // dropped headings stay in the parsed tree and go with that.
    NodePtr doc(cmark_node_new(CMARK_NODE_DOCUMENT));
    for (cmark_node* n : o.astNodes) {
      if (dropped(n)) continue;
      cmark_node_unlink(n);
      cmark_node_append_child(doc.get(), n);
    }
    // cmark's HTML is XHTML-style already (<br />, <hr />, <img ... />).
    char* html = cmark_render_html(doc.get(), CMARK_OPT_DEFAULT | CMARK_OPT_HARDBREAKS, extensions);
    if (!html) return fail("rendering the markdown: the renderer gave no output");
    Section s;
    s.title = std::move(o.title);
    s.descriptionHTML = html;
    // The text was copied into the section above. The buffer came from cmark's allocator and has
    // to go back to it.
    cmark_get_default_mem_allocator()->free(html);
    auto md = htmlmd::Convert(s.descriptionHTML);
    // One section that cannot be converted fails the whole parse; no partial list is returned.
    if (!md) return fail(format("converting the html to markdown: %s", md.error().message()));
    s.descriptionMD = std::move(*md);
    out.list.push_back(std::move(s));
  }
  return out;
}

std::string Sections::GetSectionAsMarkdown(const std::string& version) const {
  std::vector<std::string> titles;
  for (const auto& s : list) {
    // The match is exact, so "1.2.0" does not find "v1.2.0", and of two equal titles the first
    // wins. The titles gathered on the way serve only the log line.
    if (s.title == version) return s.descriptionMD;
    titles.push_back(s.title);
  }
  log::Debugf("Version %q not found from Changelog versions %v", version, titles);
  return "";
}

}  // namespace korvatine::plugins::changelog::markdown
