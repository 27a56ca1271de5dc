#include "pkg/core/pipeline/autodiscovery/variant.hpp"

#include <gtest/gtest.h>

#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"

namespace korvatine::core::pipeline::autodiscovery {
namespace {

Value parse(const char* json) { return Value::parse(json); }

std::vector<crawlerVariant> expand(const char* json, const std::string& kind = "bazel", std::string groupBy = "") {
  auto v = expandCrawlerSpec(kind, parse(json), GroupBy(groupBy));
  EXPECT_TRUE(v) << (v ? "" : v.error().message());
  return v ? *v : std::vector<crawlerVariant>{};
}

std::string failure(const char* json, const std::string& kind = "bazel") {
  auto v = expandCrawlerSpec(kind, parse(json), GroupBy());
  return v ? "(expanded)" : v.error().message();
}

TEST(CrawlerVariants, WithoutTracksOrGroupsTheOptionsPassUnchanged) {
  for (const char* json : {"null", "{}", R"({"Only":[{"path":"a"}],"rootdir":"x"})", "[1]"}) {
    auto v = expand(json, "bazel", "individual");
    ASSERT_EQ(v.size(), 1u) << json;
    EXPECT_EQ(v[0].spec, parse(json));
    EXPECT_EQ(v[0].spec.dump(), parse(json).dump()) << "key order kept";
    EXPECT_TRUE(v[0].variant.IsDefault());
    EXPECT_EQ(v[0].variant.Rank, 0);
    EXPECT_FALSE(v[0].variant.NoWait);
    EXPECT_EQ(v[0].variant.GroupBy.value(), "individual");
  }
}

TEST(CrawlerVariants, TracksTimesGroupsPlusDefaultInOrder) {
  auto v = expand(R"({"rootdir":"src","tracks":[{"name":"t1","versionfilter":{"kind":"semver","pattern":"patch"}},
                                                {"name":"t2","versionfilter":{"kind":"semver"},"wait":false}],
                      "groups":[{"name":"g1","only":[{"modules":{"a":""}}]},{"name":"g2","only":[{"modules":{"b":""}}]}]})",
                  "bazel", "individual");
  ASSERT_EQ(v.size(), 6u);
  const std::vector<std::pair<std::string, std::string>> order{{"t1", "g1"}, {"t1", "g2"}, {"t1", ""},
                                                               {"t2", "g1"}, {"t2", "g2"}, {"t2", ""}};
  for (size_t i = 0; i < v.size(); ++i) {
    const auto& var = v[i].variant;
    EXPECT_EQ(var.Track, order[i].first) << i;
    EXPECT_EQ(var.Group, order[i].second) << i;
    EXPECT_EQ(var.Rank, i < 3 ? 0 : 1) << i;
    EXPECT_EQ(var.NoWait, i >= 3) << i;
    EXPECT_EQ(var.GroupBy.value(), var.Group.empty() ? "individual" : "all") << i;
    EXPECT_EQ(v[i].spec["rootdir"], "src");
    EXPECT_FALSE(v[i].spec.contains("tracks") || v[i].spec.contains("groups"));
  }
  EXPECT_EQ(v[0].spec["versionfilter"], parse(R"({"kind":"semver","pattern":"patch"})"));
  EXPECT_EQ(v[3].spec["versionfilter"], parse(R"({"kind":"semver"})"));
  EXPECT_EQ(v[1].spec["only"], parse(R"([{"modules":{"b":""}}])"));
  EXPECT_FALSE(v[2].spec.contains("only")) << "the default variant keeps the crawler's own only";
}

TEST(CrawlerVariants, EarlierGroupsAreIgnoredByLaterOnesAndTheDefault) {
  auto v = expand(R"({"IGNORE":[{"path":"I"}],"groups":[{"name":"g1","only":[{"path":"A"}]},
                                                         {"name":"g2","only":[{"path":"B"}]}]})");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].spec["ignore"], parse(R"([{"path":"I"}])"));
  EXPECT_EQ(v[1].spec["ignore"], parse(R"([{"path":"I"},{"path":"A"}])"));
  EXPECT_EQ(v[2].spec["ignore"], parse(R"([{"path":"I"},{"path":"A"},{"path":"B"}])"));
  for (const auto& x : v) EXPECT_FALSE(x.spec.contains("IGNORE")) << "every spelling replaced";
  EXPECT_TRUE(v[2].variant.Track.empty());
}

TEST(CrawlerVariants, GroupRulesAreCombinedWithTheCrawlerOnly) {
  auto v = expand(R"({"only":[{"path":"p"},{"path":"r","modules":{"m":""}}],
                      "groups":[{"name":"g","only":[{"modules":{"m":""}},{"path":"q"}]}]})");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].spec["only"],
            parse(R"([{"path":"p","modules":{"m":""}},{"path":"r","modules":{"m":""}}])"));
  EXPECT_EQ(v[1].spec["only"], parse(R"([{"path":"p"},{"path":"r","modules":{"m":""}}])"));

  EXPECT_EQ(failure(R"({"only":[{"path":"p"}],"groups":[{"name":"g","only":[{"Path":"q"}]}]})"),
            "group \"g\": no \"only\" rule can be combined with the crawler \"only\" rules: each one sets a field the "
            "crawler sets to another value");
  EXPECT_EQ(mergeRules(parse(R"({"path":"p"})"), parse(R"({"PATH":"p"})")), parse(R"({"path":"p"})"));
  EXPECT_EQ(failure(R"({"only":["x"],"groups":[{"name":"g","only":[{"path":"q"}]}]})"),
            "group \"g\": crawler \"only\" rules must be maps");
  EXPECT_EQ(failure(R"({"only":[{"path":"p"}],"groups":[{"name":"g","only":[1]}]})"),
            "group \"g\": \"only\" rules must be maps");
  EXPECT_EQ(failure(R"({"ignore":{"path":"p"},"groups":[{"name":"g","only":[{"path":"q"}]}]})"),
            "\"ignore\" must be a list");
}

TEST(CrawlerVariants, TrackSettingsReplaceTheCrawlers) {
  // A kind without a settings record takes age and versionfilter alike.
  auto v = expand(R"({"versionfilter":{"kind":"semver"},"tracks":[{"name":"slow","age":{"minimum":"7d"}},
                                                                   {"name":"fast","AGE":{"minimum":"1d"},"wait":true}]})",
                  "npm");
  ASSERT_EQ(v.size(), 2u);
  for (const auto& x : v) EXPECT_EQ(x.spec["versionfilter"], parse(R"({"kind":"semver"})"));
  EXPECT_EQ(v[0].spec["age"], parse(R"({"minimum":"7d"})"));
  EXPECT_EQ(v[1].spec["age"], parse(R"({"minimum":"1d"})"));
  EXPECT_FALSE(v[1].variant.NoWait);

  EXPECT_EQ(failure(R"({"Age":null,"tracks":[{"name":"a","age":{"minimum":"7d"}}]})", "npm"),
            "\"age\" is set both on the crawler and in track \"a\": set it in each track instead")
      << "a crawler setting counts whatever its value";
}

TEST(CrawlerVariants, Failures) {
  struct Case {
    const char* json;
    const char* kind;
    const char* want;
  };
  const std::vector<Case> cases{
      {R"({"tracks":{"name":"t"}})", "bazel", "\"tracks\" must be a list"},
      {R"({"tracks":[]})", "bazel", "\"tracks\" must not be empty"},
      {R"({"tracks":[{"name":"t"}]})", "bazel", "tracks[0] \"t\": must set \"versionfilter\" or \"age\""},
      {R"({"tracks":[{"name":"t","versionfilter":null}]})", "bazel",
       "tracks[0] \"t\": must set \"versionfilter\" or \"age\""},
      {R"({"tracks":[{"name":"t","age":{"minimum":"7d"}}]})", "bazel",
       "tracks[0] \"t\": \"age\" isn't supported by the \"bazel\" crawler"},
      {R"({"tracks":[{"name":"t","versionfilter":{"kind":"bogus"}}]})", "bazel",
       "tracks[0] \"t\": versionfilter: unsupported version kind \"bogus\""},
      {R"({"tracks":[{"name":"t","age":{"minimum":"soon"}}]})", "npm", "tracks[0] \"t\": age: "},
      {R"({"tracks":["x"]})", "bazel", "tracks[0]: must be a map"},
      {R"({"tracks":[{"versionfilter":{}}]})", "bazel", "tracks[0]: \"name\" is required"},
      {R"({"tracks":[{"name":"-x","versionfilter":{}}]})", "bazel",
       "tracks[0]: name \"-x\" must start with a letter or a digit, and only contain letters, digits, \".\" and \"-\""},
      {R"({"tracks":[{"name":"s","versionfilter":{}},{"name":"s","versionfilter":{}},{"name":"t"}]})", "bazel",
       "tracks[1]: name \"s\" is used more than once\ntracks[2] \"t\": must set \"versionfilter\" or \"age\""},
      {R"({"tracks":[{"name":"t","versionfilter":{},"pattern":"*"}]})", "bazel",
       "tracks[0] \"t\": 1 error(s) decoding:\n\n* '' has invalid keys: pattern"},
      {R"({"tracks":[{"name":["t"],"versionfilter":{}}]})", "bazel",
       "tracks[0]: 1 error(s) decoding:\n\n* 'name' expected type 'string', got unconvertible type"},
      {R"({"versionfilter":{},"tracks":[{"name":"a","age":{}},{"name":"patch","versionfilter":{}}]})", "npm",
       "\"versionfilter\" is set both on the crawler and in track \"patch\": set it in each track instead"},
      {R"({"groups":[{"name":"Default","only":[{"path":"a"}]}]})", "bazel",
       "groups[0]: name \"default\" is reserved for the dependencies matching no group"},
      {R"({"groups":[{"name":"g"},{"name":"g","only":[{}]},{"name":"h","only":[{}],"ony":1}]})", "bazel",
       "\"groups\": 1 error(s) decoding:\n\n* '[2]' has invalid keys: ony"},
      {R"({"groups":[{"name":"g"},{"name":"g","only":[{}]}]})", "bazel",
       "groups[0] \"g\": \"only\" must not be empty\ngroups[1]: name \"g\" is used more than once"},
      {R"({"groups":[]})", "bazel", "\"groups\" must not be empty"},
      {R"({"groups":{"name":"g"}})", "bazel", "\"groups\": 1 error(s) decoding:\n\n* '': source data must be"},
      {R"({"groups":[{"name":"g","only":[{}]}]})", "plugin", "\"tracks\" and \"groups\" aren't supported by WASM plugins"},
      {R"({"tracks":null})", "./x.wasm", "\"tracks\" and \"groups\" aren't supported by WASM plugins"},
  };
  for (const auto& c : cases) {
    std::string got = failure(c.json, c.kind);
    EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.json << "\n got: " << got << "\nwant: " << c.want;
  }
}

TEST(CrawlerVariants, NamesAreCheckedPerListAndCaseMatters) {
  auto v = expand(R"({"tracks":[{"name":"stable","versionfilter":{}},{"name":"Stable","versionfilter":{}},
                                 {"name":"default","versionfilter":{}},{"name":"1.x-rc","versionfilter":{}}],
                      "groups":[{"name":"stable","only":[{"path":"a"}]}]})");
  EXPECT_EQ(v.size(), 8u);
  auto plain = expand(R"({"rootdir":"x"})", "./x.wasm");
  EXPECT_EQ(plain.size(), 1u) << "a plug-in without variants passes";
}

TEST(CrawlerVariants, PopKeyTakesTheLastSpellingInByteOrder) {
  Value m = parse(R"({"tracks":1,"Tracks":2,"TRACKS":3,"other":4})");
  EXPECT_EQ(popKey(m, "tracks"), Value(1));
  EXPECT_EQ(m, parse(R"({"other":4})"));
  EXPECT_FALSE(popKey(m, "tracks"));
  m = parse(R"({"Tracks":2,"TRACKS":3})");
  EXPECT_EQ(popKey(m, "tracks"), Value(2));
}

struct Window {
  std::string Minimum;
  static const record::Fields<Window>& fields() {
    static const record::Fields<Window> f{record::field("Minimum", &Window::Minimum)};
    return f;
  }
};
struct Common {
  std::string RootDir;
  Window Age;
  static const record::Fields<Common>& fields() {
    static const record::Fields<Common> f{record::field("RootDir", &Common::RootDir),
                                          record::field("Age", &Common::Age).yaml("age")};
    return f;
  }
};
struct WithAge {
  Common common;
  std::string Other;
  static const record::Fields<WithAge>& fields() {
    static const record::Fields<WithAge> f{record::field("Common", &WithAge::common).embed(),
                                           record::field("Other", &WithAge::Other).yaml("renamed")};
    return f;
  }
};

TEST(CrawlerVariants, SettingsAreReadFromTheKindsRecord) {
  auto shapes = *record::Any::of(WithAge{}).fieldShapes();
  EXPECT_TRUE(structHasSetting(shapes, "AGE")) << "embedded records count as the record's own";
  EXPECT_TRUE(structHasSetting(shapes, "renamed"));
  EXPECT_FALSE(structHasSetting(shapes, "other")) << "the manifest key, not the field name";
  EXPECT_FALSE(structHasSetting(shapes, "minimum")) << "nested records are not searched";

  EXPECT_TRUE(crawlerSupports("bazel", "versionfilter"));
  EXPECT_FALSE(crawlerSupports("bazel", "age"));
  EXPECT_TRUE(crawlerSupports("python/uv", "age"));
  EXPECT_TRUE(crawlerSupports("no-such-kind", "age"));
}

}  // namespace
}  // namespace korvatine::core::pipeline::autodiscovery
