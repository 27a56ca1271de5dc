/*
 * Runs Convert on small HTML inputs and compares the whole Markdown output, then checks that
 * excessive nesting gives an error. The table of cases holds input and expected text side by side,
 * so a new rule needs only another pair.
 */
#include "lib/htmlmd/htmlmd.hpp"

#include <gtest/gtest.h>

namespace korvatine::htmlmd {
namespace {

TEST(HtmlMd, Conversions) {
  const std::pair<std::string, std::string> cases[] = {
      {"<h2>Title</h2><p>Some <strong>bold</strong> and <em>soft</em> text.</p>",
       "## Title\n\nSome **bold** and *soft* text."},
      {"<p>a<br />\nb</p>", "a  \nb"},
      {"<p><a href=\"https://x.org/a?b=1&amp;c=2\" title=\"T\">link</a> <img src=\"i.png\" alt=\"pic\" /></p>",
       "[link](https://x.org/a?b=1&c=2 \"T\") ![pic](i.png)"},
      {"<p><a href=\"/a path(1)\">x</a></p>", "[x](</a path(1)>)"},
      {"<ul><li>one<ul><li>deep</li></ul></li><li>two</li></ul>", "- one\n  - deep\n- two"},
      {"<ol start=\"3\"><li><p>p1</p><p>p2</p></li><li><p>q</p></li></ol>", "3. p1\n\n   p2\n\n4. q"},
      {"<ul><li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li><li><input type=\"checkbox\" /> todo</li></ul>",
       "- [x] done\n- [ ] todo"},
      {"<pre><code class=\"language-go\">fmt.Println(\"```\")\n</code></pre>", "````go\nfmt.Println(\"```\")\n````"},
      {"<p>use <code>a`b</code> and <code>`x</code></p>", "use ``a`b`` and `` `x ``"},
      {"<blockquote><p>quoted</p><p>more</p></blockquote>", "> quoted\n>\n> more"},
      {"<p>1. not a list, *not* emphasis, # not a heading</p>", "1\\. not a list, \\*not\\* emphasis, # not a heading"},
      {"<p># lead</p><hr /><p><del>gone</del></p>", "\\# lead\n\n* * *\n\n~~gone~~"},
      {"<table><tr><td>a|b</td><td>c</td></tr></table>", "|  |  |\n| --- | --- |\n| a\\|b | c |"},
      {"<script>alert(1)</script><!-- raw HTML omitted --><p>kept</p>", "kept"},
      {"", ""},
  };
  for (const auto& [html, want] : cases) {
    auto md = Convert(html);
    // Stops before the result is dereferenced if the conversion failed, and prints the input to
    // show which case it was.
    ASSERT_TRUE(md) << html;
    EXPECT_EQ(*md, want) << html;
  }
}

TEST(HtmlMd, DeepNestingFails) {
  std::string html;
  // The body is at depth 1 and the first quote at 2, so the 256th quote reaches 257 and passes the
  // limit; the extra ten leave a margin. The quotes stay open because gumbo closes them.
  for (int i = 0; i < kMaxDepth + 10; ++i) html += "<blockquote>";
  auto md = Convert(html + "x");
  ASSERT_FALSE(md);
  EXPECT_EQ(md.error().message(), "html nested deeper than 256 elements");
}

}  // namespace
}  // namespace korvatine::htmlmd
