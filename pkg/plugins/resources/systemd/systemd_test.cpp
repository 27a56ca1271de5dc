/*
 * Drives the resource against a real unit file in a temporary directory, written afresh before
 * each fixture test. A helper builds the resource from a short manifest with defaults filled in,
 * and a resolver rooted at that directory turns the relative file name into the file on disk.
 * Source and condition tests compare values and message texts, while target tests read the file
 * back to see what was written or left alone. Steps within one target test share the file, so
 * their order matters.
 */
#include "pkg/plugins/resources/systemd/systemd.hpp"

#include <gtest/gtest.h>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"

namespace korvatine::plugins::resources::systemd {
namespace {

namespace pr = core::pathresolver;
using fs::testing::TempDir;

// Environment occurs twice so that an index can tell the lines apart: 0 is "A=1", 1 is "B=2" and 2
// is out of range. The values contain "=" themselves, so a name has to end at the first one.
const std::string kUnit = "[Service]\nEnvironment=A=1\nEnvironment=B=2\nExecStart=/bin/true\n";

class SystemdResource : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::WriteFile(dir / "app.service", kUnit)); }
  // The fallback text makes an unreadable file show up as a plain mismatch in the comparison.
  std::string read() { return fs::ReadFile(dir / "app.service").value_or("<missing>"); }
  pr::Resolver resolver() const { return pr::New(nullptr, dir.path(), {}); }
  // Section and option are filled in when a case leaves them out, so a case can override either;
  // the file name is set regardless.
  std::unique_ptr<Systemd> make(Value spec) {
    spec["file"] = "app.service";
    if (!spec.contains("section")) spec["section"] = "Service";
    if (!spec.contains("option")) spec["option"] = "Environment";
    auto s = Systemd::New(spec);
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return s ? std::move(*s) : nullptr;
  }
  std::string err(const Status& s) const { return s ? "" : s.error().message(); }
  TempDir dir;
};

TEST_F(SystemdResource, SourceByIndex) {
  core::result::Source r;
  ASSERT_TRUE(make({{"index", 0}})->Source({}, resolver(), r));
  EXPECT_EQ(r.Information, "A=1");
  EXPECT_EQ(r.Description, "value \"A=1\" found for option \"Environment\" in section \"Service\" in the systemd unit file \"" +
                               dir / "app.service" + "\"");
  core::result::Source r1;
  ASSERT_TRUE(make({{"index", 1}})->Source({}, resolver(), r1));
  EXPECT_EQ(r1.Information, "B=2");
  // One past the last occurrence: the returned error is short, and the details go into the
  // description.
  core::result::Source r2;
  EXPECT_EQ(err(make({{"index", 2}})->Source({}, resolver(), r2)), "index not found in systemd file");
  EXPECT_EQ(r2.Result, core::result::FAILURE);
  EXPECT_EQ(r2.Description, "option \"Environment\" with index 2 not found in section \"Service\" in the systemd unit file \"" +
                                dir / "app.service" + "\"");
  // Names are compared with case, so "environment" matches nothing. Without any occurrence the
  // error differs from that of an index past the end, and the unset index is reported as 0.
  core::result::Source r3;
  EXPECT_EQ(err(make({{"option", "environment"}})->Source({}, resolver(), r3)),
            "fail reading systemd unit file \"" + dir / "app.service" +
                "\": option \"environment\" with index 0 not found in section \"Service\"");
}

// A condition that does not hold is still a successful call with pass set to false. Without an
// index both lines are compared with "A=1"; one differs, hence "1 option(s)". The last case shows
// the manifest's value winning over the source input.
TEST_F(SystemdResource, Condition) {
  struct Case {
    Value spec;
    std::string input;
    bool pass;
    std::string message;
  } cases[] = {
      {{{"index", 1}}, "B=2", true, "option \"Environment\" matching value \"B=2\" found in section \"Service\""},
      {{{"index", 1}}, "A=1", false, "option \"Environment\" value \"B=2\" doesn't match expected value \"A=1\""},
      {{{"index", 2}}, "A=1", false,
       "option \"Environment\" with index 2 not found in section \"Service\" in the systemd unit file \"" + dir / "app.service" + "\""},
      {Value::object(), "A=1", false, "1 option(s) \"Environment\" value(s) doesn't match expected value \"A=1\""},
      {{{"option", "ExecStart"}, {"value", "/bin/true"}}, "ignored", true,
       "option \"ExecStart\" matching value \"/bin/true\" found in section \"Service\""},
  };
  for (const auto& c : cases) {
    // Starting from the opposite of the expected answer catches a Condition that leaves pass
    // unset.
    bool pass = !c.pass;
    std::string msg;
    ASSERT_TRUE(make(c.spec)->Condition({}, c.input, nullptr, resolver(), pass, msg)) << c.spec.dump();
    EXPECT_EQ(pass, c.pass) << c.spec.dump();
    EXPECT_EQ(msg, c.message);
  }
}

TEST_F(SystemdResource, TargetChangesOnlyTheSelectedLine) {
  core::result::Target r;
  ASSERT_TRUE(make({{"index", 1}, {"value", "B=3"}})->Target({}, "", nullptr, resolver().ForTarget(), false, r));
  EXPECT_EQ(r.Result, core::result::ATTENTION);
  EXPECT_EQ(r.Information, "B=2");
  EXPECT_EQ(r.Description, "option \"Environment\" value \"B=2\" updated to \"B=3\" for file \"app.service\"");
  EXPECT_EQ(read(), "[Service]\nEnvironment=A=1\nEnvironment=B=3\nExecStart=/bin/true\n");

  // The same target on the file just written finds nothing to change, so the result is SUCCESS
  // instead of ATTENTION.
  core::result::Target again;
  ASSERT_TRUE(make({{"index", 1}, {"value", "B=3"}})->Target({}, "", nullptr, resolver().ForTarget(), false, again));
  EXPECT_EQ(again.Result, core::result::SUCCESS);
  EXPECT_EQ(again.Description, "option \"Environment\" value \"B=3\" matches expected value \"B=3\" for file \"app.service\"");

  // Without an index both lines are rewritten. The old values are reported in file order, and
  // "B=3" is there because the first step wrote it.
  core::result::Target all;
  ASSERT_TRUE(make({{"value", "C=1"}})->Target({}, "", nullptr, resolver().ForTarget(), false, all));
  EXPECT_EQ(all.Information, "A=1, B=3");
  EXPECT_EQ(read(), "[Service]\nEnvironment=C=1\nEnvironment=C=1\nExecStart=/bin/true\n");
}

TEST_F(SystemdResource, TargetDryRunAndFailures) {
  // No value in the manifest, so the source input "A=9" is the wanted one. A dry run reports the
  // change but leaves the file as it was.
  core::result::Target r;
  ASSERT_TRUE(make({{"index", 0}})->Target({}, "A=9", nullptr, resolver().ForTarget(), true, r));
  EXPECT_TRUE(r.Changed);
  EXPECT_EQ(r.Description, "option \"Environment\" value \"A=1\" should be updated to \"A=9\" for file \"app.service\"");
  EXPECT_EQ(read(), kUnit);
  core::result::Target r2;
  EXPECT_EQ(err(make({{"index", 2}})->Target({}, "x", nullptr, resolver().ForTarget(), false, r2)),
            "index not found in systemd file");
  // Written as is, the line break would add a second ExecStart line to the unit, so the value is
  // refused before the file changes.
  core::result::Target r3;
  EXPECT_FALSE(make({{"index", 0}})->Target({}, "A=1\nExecStart=/bin/evil", nullptr, resolver().ForTarget(), false, r3));
  EXPECT_EQ(read(), kUnit);
  // Confined to the checkout.
  pr::Resolver confined = resolver();
  confined.Boundary = dir.path();
  // Construction accepts the path, because whether it leaves the directory depends on the
  // resolver, which is first known when Target runs.
  auto outside = Systemd::New(Value{{"file", "../x.service"}, {"section", "S"}, {"option", "O"}});
  ASSERT_TRUE(outside);
  core::result::Target r4;
  EXPECT_NE(err((*outside)->Target({}, "x", nullptr, confined.ForTarget(), false, r4)).find("escapes the working directory"),
            std::string::npos);
}

// The four problems are reported together, separated by blank lines, so one run shows what has to
// be corrected.
TEST(SystemdSpec, Validation) {
  auto s = Systemd::New(Value{{"index", -1}});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "validation error: the provided manifest configuration had the following validation errors:\n"
            "the attribute `spec.file` is required.\n\nthe attribute `spec.section` is required.\n\n"
            "the attribute `spec.option` is required.\n\nthe attribute `spec.index` must be greater than or equal to 0.");
}

}  // namespace
}  // namespace korvatine::plugins::resources::systemd
