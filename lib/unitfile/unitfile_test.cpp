#include "lib/unitfile/unitfile.hpp"

#include <gtest/gtest.h>

namespace korvatine::unitfile {
namespace {

TEST(UnitFile, ReadsOptionsInOrder) {
  const std::string text =
      "# comment\n[Unit]\nDescription = My  service \n; other\n\n[Service]\nEnvironment=A=1\nEnvironment=B=2\n"
      "ExecStart=/bin/a \\\n  --flag \\\n  --other\nEmpty=\n[Unit]\nAfter=x\r\n";
  auto opts = Read(text);
  ASSERT_TRUE(opts) << opts.error().message();
  ASSERT_EQ(opts->size(), 6u);
  struct Want {
    std::string section, name, value;
  } want[] = {{"Unit", "Description", "My  service"},
              {"Service", "Environment", "A=1"},
              {"Service", "Environment", "B=2"},
              {"Service", "ExecStart", "/bin/a \\\n  --flag \\\n  --other"},
              {"Service", "Empty", ""},
              {"Unit", "After", "x"}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ((*opts)[i].section, want[i].section) << i;
    EXPECT_EQ((*opts)[i].name, want[i].name) << i;
    EXPECT_EQ((*opts)[i].value, want[i].value) << i;
  }
}

TEST(UnitFile, ApplyReplacesOnlyValues) {
  const std::string text = "[Service]\n# keep\nEnvironment = A=1   \nEnvironment=B=2\nExecStart=/bin/true \\\n  -x\nE=\n";
  auto opts = Read(text);
  ASSERT_TRUE(opts);
  auto out = Apply(text, *opts, {{1, "B=3"}, {0, "A=longer"}, {3, "v"}, {2, "/bin/false"}});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "[Service]\n# keep\nEnvironment = A=longer   \nEnvironment=B=3\nExecStart=/bin/false\nE=v\n");
  EXPECT_FALSE(Apply(text, *opts, {{0, "a\nInjected=1"}}));
}

TEST(UnitFile, Errors) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"Option=1\n", "line 1: option \"Option=1\" outside of a section"},
      {"[Unit\n", "line 1: section header \"[Unit\" is not of the form \"[Name]\""},
      {"[Unit]\nnovalue\n", "line 2: expected \"name=value\", found \"novalue\""},
      {"[Unit]\n=1\n", "line 2: option without a name"},
      {"[Unit]\nA=" + std::string(3000, 'x') + "\n", "line too long (max 2048 bytes)"},
  };
  for (const auto& c : cases) {
    auto r = Read(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

}  // namespace
}  // namespace korvatine::unitfile
