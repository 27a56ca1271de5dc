/*
 * Checks that a run answers from what it first read, even after the disk changes, and that parses
 * are shared and decode like the plain YAML reader. Reads made outside a run serve as the
 * reference.
 */
#include "pkg/plugins/utils/fswalk/files.hpp"

#include <gtest/gtest.h>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "pkg/plugins/utils/fswalk/fswalk.hpp"

namespace korvatine::plugins::utils::fswalk {
namespace {

std::string text(const Result<std::string>& r) { return r ? *r : "error: " + r.error().message(); }

// The walked paths relative to root, each closed by a semicolon. The root itself is an empty name,
// so a root holding a.yaml gives ";/a.yaml;".
std::string names(const std::string& root) {
  std::string out;
  auto st = WalkDir(root, [&](const std::string& path, const fs::DirEntry*, const Error&) -> Status {
    out += path.substr(root.size()) + ";";
    return {};
  });
  return st ? out : "error: " + st.error().message();
}

TEST(FsWalkFiles, ARunReadsEachFileAndListingOnce) {
  fs::testing::TempDir dir;
  dir.write("a.yaml", "one");
  const std::string missing = dir / "missing.yaml";
  // The plain reader's error, taken outside the run, is what the stored one must equal.
  const std::string fresh = text(fs::ReadFile(missing));
  {
    RunFiles run;
    EXPECT_EQ(text(ReadFile(dir / "a.yaml")), "one");
    EXPECT_EQ(text(ReadFile(missing)), fresh);
    EXPECT_EQ(names(dir.path()), ";/a.yaml;");
    // The disk changes under the run; the first text and the first listing must still come back.
    dir.write("a.yaml", "two");
    dir.write("b.yaml", "");
    {
      RunFiles inner;  // the outer run still serves
      EXPECT_EQ(text(ReadFile(dir / "a.yaml")), "one");
    }
    EXPECT_EQ(text(ReadFile(dir / "a.yaml")), "one");
    EXPECT_EQ(text(ReadFile(missing)), fresh);
    EXPECT_EQ(names(dir.path()), ";/a.yaml;");
  }
  // With the run gone, the same calls see the disk again.
  EXPECT_EQ(text(ReadFile(dir / "a.yaml")), "two");
  EXPECT_EQ(names(dir.path()), ";/a.yaml;/b.yaml;");
}

TEST(FsWalkFiles, ParsesAreSharedForTheSameTextOfAPath) {
  const std::string a = "x: 1\n", b = "x: 2\n";
  {
    RunFiles run;
    auto first = ParseYAML("f.yaml", a);
    EXPECT_EQ(ParseYAML("f.yaml", a), first);
    EXPECT_NE(ParseYAML("f.yaml", b), first);  // another text is parsed for itself
    EXPECT_NE(ParseYAML("g.yaml", a), first);
    const auto& v = first->value(0);
    ASSERT_TRUE(v.value);
    EXPECT_EQ((*v.value)["x"], 1);
    EXPECT_EQ(v.texts.at("/x"), "1");
    // The same address shows that the Value was made once.
    EXPECT_EQ(&first->value(0), &v);
  }
  // Both streams live until the comparison ends, so unequal pointers mean two parses and not a
  // reused address.
  EXPECT_NE(ParseYAML("f.yaml", a), ParseYAML("f.yaml", a));
}

struct Rec {
  std::string Name;
  static const record::Fields<Rec>& fields() {
    static const record::Fields<Rec> f{record::field("name", &Rec::Name)};
    return f;
  }
};

TEST(FsWalkFiles, DecodeAllIntoAsTheYamlReaderDoes) {
  RunFiles run;
  int n = 0;
  // Covers several documents, no text, a syntax error, an unknown key, an undefined alias and
  // empty documents. As a number, 1.10 would lose its final zero.
  for (const std::string in : {"name: 1.10\n---\nname: b\n", "", "name: [\n", "other: 1\n", "name: *x\n",
                               "---\n---\nname: c\n"}) {
    auto want = yaml::DecodeAllInto<Rec>(in);
    const std::string path = "f" + std::to_string(n++) + ".yaml";
    // The second pass decodes from the stored parse, failed parses included.
    for (int pass = 0; pass < 2; ++pass) {
      auto got = DecodeAllInto<Rec>(path, in);
      ASSERT_EQ(bool(got), bool(want)) << in;
      if (!want) {
        EXPECT_EQ(got.error().message(), want.error().message()) << in;
        continue;
      }
      ASSERT_EQ(got->size(), want->size()) << in;
      for (size_t i = 0; i < got->size(); ++i) EXPECT_EQ((*got)[i].Name, (*want)[i].Name) << in;
    }
  }
}

}  // namespace
}  // namespace korvatine::plugins::utils::fswalk
