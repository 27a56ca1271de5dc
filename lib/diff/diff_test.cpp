/*
 * Tests the line diff against outside references as well as fixed strings. For a table of cases
 * and for 300 seeded random rounds, both texts are written to a temporary directory, GNU diff or
 * git runs on them as a child process, and its output is compared with that of `Diff`. The length
 * of each random script is checked against a longest-common-subsequence table. For the large
 * shuffled input the changes are applied to the old lines and must give the new ones. Both
 * programs have to be found on the PATH.
 */
#include "lib/diff/diff.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lib/fs/testing.hpp"

extern char** environ;

namespace korvatine::diff {
namespace {

// The standard output of a program run with `argv` (no shell), or nullopt
// when it cannot be started.
std::optional<std::string> runProgram(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order: the write end must be copied to standard output
  // before both pipe descriptors are closed. Standard error is discarded, so only standard output
  // reaches the comparison.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The pointers refer to the strings in `argv`, which outlive the spawn. The list must end with a
  // null pointer, as for exec.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before the reading starts; while it stays open, `read` never
  // reports the end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  // The output is read to its end before the wait. Waiting first could hang, as a child blocks
  // once the pipe is full.
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // diff exits 1 when the files differ; 2 or a signal is a real failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  return out;
}

using ::korvatine::fs::testing::TempDir;

// What GNU diff prints for the two texts, with the names as header labels.
std::string gnuDiff(const TempDir& dir, const std::string& oldText, const std::string& newText) {
  auto a = dir.write("old", oldText), b = dir.write("new", newText);
  // The labels stand in for the temporary paths and file times, which would otherwise make the
  // header lines differ from those of `Diff`.
  auto out = runProgram({"diff", "-u", "--label", "a/file", "--label", "b/file", a, b});
  if (!out) ADD_FAILURE() << "diff could not be run";
  return out.value_or("");
}

std::string numbered(int from, int to, const std::string& prefix = "line ") {
  std::string s;
  for (int i = from; i <= to; ++i) s += prefix + std::to_string(i) + "\n";
  return s;
}

// Thirty numbered lines with the given ones (1-based) replaced.
std::string thirtyWith(std::initializer_list<int> changed) {
  std::string s;
  for (int i = 1; i <= 30; ++i) {
    bool c = std::find(changed.begin(), changed.end(), i) != changed.end();
    s += (c ? "changed " : "line ") + std::to_string(i) + "\n";
  }
  return s;
}

TEST(Diff, MatchesGnuDiff) {
  struct Case {
    const char* name;
    std::string oldText, newText;
  };
  const std::string thirty = numbered(1, 30);
  std::vector<Case> cases = {
      {"change at the start", thirty, thirtyWith({1})},
      {"change in the middle", thirty, thirtyWith({15})},
      {"change at the end", thirty, thirtyWith({30})},
      {"line appended", thirty, thirty + "line 31\n"},
      {"line prepended", thirty, "line 0\n" + thirty},
      {"lines removed from the middle", thirty, numbered(1, 12) + numbered(16, 30)},
      {"six unchanged lines between changes share a hunk", thirty, thirtyWith({10, 17})},
      {"seven unchanged lines between changes split hunks", thirty, thirtyWith({10, 18})},
      {"touching and separate hunks", thirty, thirtyWith({5, 20, 25}) + "line 31\n"},
      {"adjacent changes", thirty, thirtyWith({10, 11, 12})},
      {"old side empty", "", "a\nb\n"},
      {"new side empty", "a\nb\n", ""},
      {"one line each", "x\n", "y\n"},
      {"one line added to one line", "x\n", "x\ny\n"},
      {"old lacks final newline", "a\nb\nc", "a\nb\nc\n"},
      {"new lacks final newline", "a\nb\nc\n", "a\nb\nc"},
      {"both lack final newline, last line changed", "a\nb", "a\nc"},
      {"both lack final newline, last line kept", "x\na\nb", "y\na\nb"},
      {"line added after a line without newline", "a\nb", "a\nb\nc"},
      {"empty old, new without newline", "", "only"},
      {"crlf lines", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n"},
      {"crlf becomes lf on one line", "a\r\nb\r\nc\r\n", "a\r\nb\nc\r\n"},
      {"blank lines", "\n\n\n", "\n\n"},
      {"swap", "a\nb\n", "b\na\n"},
      {"run of equal lines grows", "x\nb\nb\nb\nb\ny\n", "x\nb\nb\nb\nb\nb\ny\n"},
      {"repeat removed", "a\nb\na\n", "a\n"},
      {"whole text replaced", numbered(1, 10), numbered(1, 10, "other ")},
  };
  TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(Diff("a/file", "b/file", c.oldText, c.newText), gnuDiff(dir, c.oldText, c.newText)) << c.name;
  }
}

TEST(Diff, HeadersForEmptySidesAndSingleLines) {
  // An empty side is printed as start 0 and count 0, and a count of one is left out, hence "-1 +1"
  // in the last check. There the marker follows only "-a", the one line without a line feed.
  EXPECT_EQ(Diff("old", "new", "", "a\nb\n"), "--- old\n+++ new\n@@ -0,0 +1,2 @@\n+a\n+b\n");
  EXPECT_EQ(Diff("old", "new", "a\nb\n", ""), "--- old\n+++ new\n@@ -1,2 +0,0 @@\n-a\n-b\n");
  EXPECT_EQ(Diff("old", "new", "a", "b\n"), "--- old\n+++ new\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n");
}

TEST(Diff, EqualTextsGiveNothing) {
  EXPECT_EQ(Diff("a", "b", "", ""), "");
  // Neither text ends with a line feed, yet equal texts give no header lines and no marker either.
  EXPECT_EQ(Diff("a", "b", "same\ntext", "same\ntext"), "");
}

TEST(Diff, SplitLinesKeepsTerminators) {
  // The empty text has no lines at all, not one empty line.
  EXPECT_EQ(SplitLines(""), std::vector<std::string_view>{});
  EXPECT_EQ(SplitLines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a\r\n", "b\n", "\n", "c"}));
}

// Texts over a small alphabet are full of ambiguous edits: they check that
// the script is minimal and that the choice among equal scripts and the
// hunk layout are the ones git prints.
TEST(Diff, RandomTextsAgreeWithGitAndAreMinimal) {
  TempDir dir;
  // The fixed seed gives the same number sequence on every run, so a failing round can be
  // repeated.
  std::mt19937 rng(20240611);
  auto text = [&](size_t lines, int alphabet) {
    std::string s;
    for (size_t i = 0; i < lines; ++i) {
      s += static_cast<char>('a' + rng() % alphabet);
      if (rng() % 8 == 0) s += '\r';
      s += '\n';
    }
    // In about one text out of five the final line feed is dropped, which covers the marker line;
    // a carriage return before it stays.
    if (!s.empty() && rng() % 5 == 0) s.pop_back();
    return s;
  };
  auto lcsLength = [](const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    // d[i][j] is the length of the longest common subsequence of `a` from i and `b` from j. The
    // extra row and column of zeros stand for an exhausted side, and filling from the end means
    // the cells each step needs are ready.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = a.size(); i-- > 0;)
      for (size_t j = b.size(); j-- > 0;) d[i][j] = a[i] == b[j] ? d[i + 1][j + 1] + 1 : std::max(d[i + 1][j], d[i][j + 1]);
    return d[0][0];
  };
  for (int round = 0; round < 300; ++round) {
    int alphabet = 2 + static_cast<int>(rng() % 6);
    std::string oldText = text(rng() % 40, alphabet), newText;
    // A third of the rounds use unrelated texts. The others copy the old text, dropping about one
    // line in ten and putting a new line before another one in ten.
    if (rng() % 3 == 0) {
      newText = text(rng() % 40, alphabet);
    } else {
      for (auto line : SplitLines(oldText)) {
        auto r = rng() % 10;
        if (r == 0) continue;
        if (r == 1) newText += std::string(1, static_cast<char>('a' + rng() % alphabet)) + "\n";
        newText += line;
      }
    }

    auto oldLines = SplitLines(oldText), newLines = SplitLines(newText);
    size_t edits = 0;
    for (const auto& c : Compare(oldLines, newLines)) edits += (c.oldEnd - c.oldBegin) + (c.newEnd - c.newBegin);
    // Each common line saves one removal and one insertion, so the shortest script has old + new -
    // 2 * LCS edits. Swapping "a" and "b" gives 2 + 2 - 2 = 2.
    ASSERT_EQ(edits, oldLines.size() + newLines.size() - 2 * lcsLength(oldLines, newLines)) << oldText << "\n--\n" << newText;

    auto a = dir.write("a", oldText), b = dir.write("b", newText);
    // System and global git settings are shut out, and the indent heuristic is off because it
    // would move ambiguous changes by indentation. With --no-index git exits with 1 on a
    // difference, which `runProgram` accepts.
    auto git = runProgram({"env", "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null", "git", "-c",
                           "diff.indentHeuristic=false", "diff", "--no-index", "--no-color", "--no-ext-diff", a, b});
    ASSERT_TRUE(git.has_value()) << "git could not be run";
    // Compare from the first hunk on (git's own header lines differ), without
    // the function text git appends to hunk headers.
    auto hunks = [](const std::string& text) {
      std::string out;
      // A header counts only at the start of the text or after a line feed. Equal texts have none
      // and give the empty string.
      size_t at = text.rfind("@@ ", 0) == 0 ? 0 : text.find("\n@@ ");
      if (at == std::string::npos) return out;
      for (auto line : SplitLines(std::string_view(text).substr(at == 0 ? 0 : at + 1))) {
        std::string l(line);
        // The search for the closing "@@" starts past the opening one, so "@@ -1,3 +1,4 @@ name"
        // becomes "@@ -1,3 +1,4 @@". Body lines start with a space, a sign or a backslash and are
        // never cut.
        if (l.rfind("@@ ", 0) == 0) l = l.substr(0, l.find(" @@", 3) + 3) + "\n";
        out += l;
      }
      return out;
    };
    std::string want = hunks(*git);
    EXPECT_EQ(hunks(Diff("a", "b", oldText, newText)), want) << oldText << "\n--\n" << newText;
  }
}

// Applies the changes to the old lines: the result must be the new lines.
std::vector<std::string_view> apply(const std::vector<std::string_view>& oldLines,
                                    const std::vector<std::string_view>& newLines,
                                    const std::vector<Change>& changes) {
  std::vector<std::string_view> out;
  // `at` is the first old line not yet copied or removed, so the changes must be sorted and must
  // not overlap.
  size_t at = 0;
  for (const auto& c : changes) {
    out.insert(out.end(), oldLines.begin() + static_cast<long>(at), oldLines.begin() + static_cast<long>(c.oldBegin));
    out.insert(out.end(), newLines.begin() + static_cast<long>(c.newBegin), newLines.begin() + static_cast<long>(c.newEnd));
    at = c.oldEnd;
  }
  out.insert(out.end(), oldLines.begin() + static_cast<long>(at), oldLines.end());
  return out;
}

TEST(Diff, LargeInputs) {
  // Fifty thousand lines with one in a hundred changed: one hunk per change.
  std::string big, edited;
  for (int i = 0; i < 50000; ++i) {
    big += "line " + std::to_string(i) + "\n";
    edited += (i % 100 == 50 ? "changed " : "line ") + std::to_string(i) + "\n";
  }
  auto d = Diff("a", "b", big, edited);
  size_t hunks = 0;
  for (size_t at = d.find("\n@@ "); at != std::string::npos; at = d.find("\n@@ ", at + 1)) ++hunks;
  EXPECT_EQ(hunks, 500u);
  EXPECT_NE(d.find("\n@@ -48,7 +48,7 @@\n"), std::string::npos);

  // Nothing in common: a single hunk replacing everything.
  std::string other;
  for (int i = 0; i < 50000; ++i) other += "other " + std::to_string(i) + "\n";
  const std::string head = "--- a\n+++ b\n@@ -1,50000 +1,50000 @@\n-line 0\n";
  EXPECT_EQ(Diff("a", "b", big, other).substr(0, head.size()), head);

  // Many common lines in no common order: the search hits its cost limit
  // and must still give a correct script.
  std::mt19937 rng(7);
  std::string x, y;
  for (int i = 0; i < 20000; ++i) {
    x += std::to_string(rng() % 40) + "\n";
    y += std::to_string(rng() % 40) + "\n";
  }
  auto xl = SplitLines(x), yl = SplitLines(y);
  // Only correctness is checked here, not minimal length, because the cost limit may settle for a
  // longer script.
  EXPECT_EQ(apply(xl, yl, Compare(xl, yl)), yl);
}

}  // namespace
}  // namespace korvatine::diff
