/*
 * Decodes commit settings from raw keys, generates messages and compares them byte for byte, then
 * checks masking, the header length, the empty description and the deprecated key. The log is
 * captured, because the error and the deprecation warning are checked there too.
 */
#include "pkg/plugins/scms/git/commit/commit.hpp"

#include <gtest/gtest.h>

#include "lib/secrets/secrets.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::plugins::scms::git::commit {
namespace {


const std::string kCredit = "Made with \xe2\x9d\xa4\xef\xb8\x8f\xef\xb8\x8f by korvatine";

class CommitMessageTest : public core::log::CapturedLogTest {};

TEST_F(CommitMessageTest, Generate) {
  // The letters change at byte 62, exactly where a title after "chore: " is cut, so a shift by one
  // byte would show in both title and body.
  std::string name80(62, 'a');
  name80 += std::string(18, 'b');
  // The longest title that still fits whole. One more byte cuts it back to 62, which moves four
  // bytes, "xxxy", into the body.
  std::string exact(65, 'x');  // 72 - len("chore: ")
  struct Case {
    const char* what;
    Value spec;
    std::string description, want;
  } cases[] = {
      {"defaults", Value::object(), "update tag", "chore: update tag\n\n" + kCredit},
      {"empty type with scope", Value{{"type", ""}, {"scope", "deps"}}, "bump", "deps: bump\n\n" + kCredit},
      {"type and scope", Value{{"type", "fix"}, {"scope", "deps"}}, "bump", "fix(deps): bump\n\n" + kCredit},
      {"empty type, no scope", Value{{"type", ""}}, "bump", "bump\n\n" + kCredit},
      {"hidden credit alone", Value{{"hidecredit", true}}, "bump", "chore: bump"},
      {"footers after the credit", Value{{"footers", "Signed-off-by: x"}}, "bump",
       "chore: bump\n\n" + kCredit + "\n\nSigned-off-by: x"},
      {"empty second line", Value{{"hidecredit", true}}, "bump\n\nthird", "chore: bump\n\n\nthird"},
      {"trailing line feeds dropped", Value{{"hidecredit", true}}, "bump\nbody\n\n\n", "chore: bump\n\nbody"},
      {"spec body replaces the derived one", Value{{"body", "fixed body"}, {"hidecredit", true}},
       name80 + "\nmore", "chore: " + name80.substr(0, 62) + "...\n\nfixed body"},
      {"80-byte title", Value::object(), name80,
       "chore: " + name80.substr(0, 62) + "...\n\n... " + std::string(18, 'b') + "\n\n" + kCredit},
      {"exact limit kept", Value{{"hidecredit", true}}, exact, "chore: " + exact},
      {"one byte over is cut", Value{{"hidecredit", true}}, exact + "y",
       "chore: " + std::string(62, 'x') + "...\n\n... xxxy"},
      {"carriage return kept", Value{{"hidecredit", true}}, "a\r\nb", "chore: a\r\n\nb"},
      {"oversized prefix is never cut", Value{{"scope", std::string(70, 's')}, {"hidecredit", true}}, "title",
       "chore(" + std::string(70, 's') + "): title"},
  };
  for (const auto& c : cases) {
    // Each case gets its own record, since Generate writes the default type into it.
    auto spec = record::decodeAs<Commit>(c.spec);
    ASSERT_TRUE(spec) << c.what;
    auto got = spec->Generate(c.description);
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

// A commit is pushed and kept: a registered secret or the credentials of an
// address in a target's description or in the commit settings (footers) are masked.
TEST_F(CommitMessageTest, SecretsAreMasked) {
  secrets::Register("c0mmit-secret-value");
  auto spec = record::decodeAs<Commit>(Value{{"footers", "Token: c0mmit-secret-value"}});
  ASSERT_TRUE(spec);
  auto got = spec->Generate("bump c0mmit-secret-value\n\nfrom https://user:pa55word@h/x");
  ASSERT_TRUE(got) << got.error().message();
  // Searches for a part of the secret, so a mask that covers only its end would fail as well.
  EXPECT_EQ(got->find("c0mmit-secret"), std::string::npos) << *got;
  EXPECT_EQ(got->find("pa55word"), std::string::npos) << *got;
  // Three line feeds follow the title: two from the separator and one from the empty second line
  // of the description.
  EXPECT_EQ(*got, "chore: bump ****\n\n\nfrom https://****:****@h/x\n\n" + kCredit + "\n\nToken: ****");
}

TEST_F(CommitMessageTest, CutHeaderIsExactly72Bytes) {
  Commit c;
  auto got = c.Generate(std::string(80, 'z'));
  ASSERT_TRUE(got);
  // 7 bytes of "chore: ", 62 kept and 3 dots make 72, so the first line feed sits at index 72.
  EXPECT_EQ(got->find('\n'), 72u);
}

TEST_F(CommitMessageTest, EmptyDescriptionAndDeprecatedTitle) {
  Commit c;
  auto empty = c.Generate("");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is(ErrEmptyCommitMessage));
  // Generate logs the failure in addition to returning it.
  EXPECT_NE(take().find("error: empty commit message"), std::string::npos);

  auto spec = record::decodeAs<Commit>(Value{{"title", "old"}, {"squash", true}});
  ASSERT_TRUE(spec);
  EXPECT_TRUE(spec->IsSquash());
  // Asked before Generate, which sets the type and would make the answer true whatever the keys
  // were.
  EXPECT_TRUE(spec->IsGiven());
  auto got = spec->Generate("bump");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "chore: bump\n\n" + kCredit);
  EXPECT_NE(take().find("commitMessage.title is deprecated and will be ignored. The commit title is now always "
                        "generated from the target name or description."),
            std::string::npos);
  // Needs a fresh record: the failed Generate above had already set the type of c to "chore".
  EXPECT_FALSE(Commit{}.IsGiven());
  Commit onlyType;
  // Equal to the default, yet it counts as given, because presence decides and not the value.
  onlyType.Type = "chore";
  EXPECT_TRUE(onlyType.IsGiven());
}

}  // namespace
}  // namespace korvatine::plugins::scms::git::commit
