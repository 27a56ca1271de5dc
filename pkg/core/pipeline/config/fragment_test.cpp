/*
 * Checks how files joined into one text are recorded, and how a position in that text is told back
 * as a file and line. Each test first joins its fragments with appendFragment, in order, because
 * the line ranges recorded there are what locateTemplateError, locateError and renderExcerpt work
 * from. The errors are written by hand in the form of template engine messages, so no template is
 * rendered here.
 */
#include "pkg/core/pipeline/config/fragment.hpp"

#include <gtest/gtest.h>

namespace korvatine::core::pipeline::config {
namespace {

// Both ends are included: lines(1, 3, "p") gives "p1\np2\np3\n", so the number in a line's text is
// also its line number within its own fragment.
std::string lines(int from, int to, const std::string& tag) {
  std::string s;
  for (int i = from; i <= to; ++i) s += tag + std::to_string(i) + "\n";
  return s;
}

TEST(AppendFragment, CountsLinesAndAddsFinalNewline) {
  std::vector<manifestFragment> f;
  EXPECT_EQ(appendFragment(f, "_p.yaml", "a\nb"), "a\nb\n");
  EXPECT_EQ(appendFragment(f, "m.yaml", ""), "");
  EXPECT_EQ(appendFragment(f, "n.yaml", "x\n"), "x\n");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].firstLine, 1);
  EXPECT_EQ(f[0].lineCount, 2);
  EXPECT_EQ(f[0].lastLine(), 2);
  EXPECT_EQ(f[1].firstLine, 3);
  EXPECT_EQ(f[1].lineCount, 0);
  EXPECT_EQ(f[2].firstLine, 3);
  EXPECT_EQ(f[2].lastLine(), 3);
}

TEST(LocateTemplateError, RewritesPositionalErrors) {
  std::vector<manifestFragment> f;
  appendFragment(f, "_common.yaml", lines(1, 10, "p"));
  appendFragment(f, "dir/m.yaml", lines(1, 9, "m"));
  struct Case {
    std::string in;
    std::string want;
    int line;  // 0: no location
  } cases[] = {
      {"template: dir/m.yaml:17:5: executing \"dir/m.yaml\" at <x>: boom",
       "dir/m.yaml:7:5: executing \"dir/m.yaml\" at <x>: boom", 7},
      {"template: dir/m.yaml:3: unexpected EOF", "_common.yaml:3: unexpected EOF", 3},
      {"template: dir/m.yaml:30: beyond every fragment", "template: dir/m.yaml:30: beyond every fragment", 0},
      {"template: other.yaml:3: another template", "template: other.yaml:3: another template", 0},
      {"no value found for environment variable X", "no value found for environment variable X", 0},
      {"template: dir/m.yaml:x: not a number", "template: dir/m.yaml:x: not a number", 0},
      {"template: dir/m.yaml:99999999999999: overflow", "template: dir/m.yaml:99999999999999: overflow", 0},
  };
  for (const auto& c : cases) {
    Error engine(c.in);
    auto [loc, err] = locateTemplateError(engine, "dir/m.yaml", f);
    EXPECT_EQ(err.message(), c.want) << c.in;
    // Whether or not the message was rewritten, the result must still match the engine's error.
    EXPECT_TRUE(err.is(engine)) << c.in;
    EXPECT_EQ(loc.has_value(), c.line != 0) << c.in;
    if (loc) {
      EXPECT_EQ(loc->line, c.line);
    }
  }
}

TEST(LocateError, ShowsExcerptOfTheManifestAfterAPartial) {
  std::vector<manifestFragment> f;
  std::string text = appendFragment(f, "_common.yaml", lines(1, 10, "partial "));
  text += appendFragment(f, "m.yaml", lines(1, 12, "line "));
  Error engine("template: m.yaml:17:10: executing \"m.yaml\" at <requiredEnv \"X\">: error calling requiredEnv: no value");
  Error err = locateError(engine, "m.yaml", f, text);
  EXPECT_EQ(err.message(),
            "m.yaml:7:10: executing \"m.yaml\" at <requiredEnv \"X\">: error calling requiredEnv: no value\n\n"
            "   4 | line 4\n"
            "   5 | line 5\n"
            "   6 | line 6\n"
            ">  7 | line 7\n"
            "   8 | line 8\n"
            "   9 | line 9\n"
            "  10 | line 10");
  EXPECT_TRUE(err.is(engine));
}

TEST(RenderExcerpt, StopsAtTheFragmentEdges) {
  std::vector<manifestFragment> f;
  std::string text = appendFragment(f, "_p.yaml", lines(1, 5, "p"));
  text += appendFragment(f, "m.yaml", lines(1, 2, "m"));
  // Error on the partial's last line: nothing of the manifest is shown.
  auto [loc, err] = locateTemplateError(Error("template: m.yaml:5: bad"), "m.yaml", f);
  EXPECT_EQ(renderExcerpt(text, loc, 3), "  2 | p2\n  3 | p3\n  4 | p4\n> 5 | p5\n");
  // First line of the manifest: nothing of the partial.
  auto [loc2, err2] = locateTemplateError(Error("template: m.yaml:6: bad"), "m.yaml", f);
  EXPECT_EQ(renderExcerpt(text, loc2, 3), "> 1 | m1\n  2 | m2\n");
  EXPECT_EQ(renderExcerpt(text, std::nullopt, 3), "");
}

}  // namespace
}  // namespace korvatine::core::pipeline::config
