/*
 * Pins down the results, error texts and log output of the transformer steps. Tests build a
 * Transformer, often through step(), run Apply or Validate, and compare the value or the message.
 * The fixture captures the log, and take() returns what was logged since the previous call, so a
 * test that checks the log has to empty it between two actions. The last test decodes steps from
 * JSON and writes them back.
 */
#include "pkg/core/transformer/transformer.hpp"

#include <gtest/gtest.h>

#include "pkg/core/log/log.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::core::transformer {
namespace {

class TransformerTest : public log::CapturedLogTest {
 protected:
};

// Starts from a default Transformer and lets `f` set the keys under test, so a table row shows
// nothing else.
Transformer step(std::function<void(Transformer&)> f) {
  Transformer t;
  f(t);
  return t;
}

// The rows show the fixed order of the keys and their edge cases. "add then trim" ends where it
// began because trimming follows adding. With the pairs a to 1 and ab to 2, "abab" gives "1b1b":
// the first pair in the list wins, not the longest. Swapping a and b turns "aabb" into "bbaa",
// where two separate passes would give "aaaa".
TEST_F(TransformerTest, MainPaths) {
  struct Case {
    const char* name;
    Transformer t;
    std::string in, want;
  } cases[] = {
      {"trimprefix", step([](auto& t) { t.TrimPrefix = "v"; }), "v1.2.3", "1.2.3"},
      {"trimprefix absent", step([](auto& t) { t.TrimPrefix = "v"; }), "1.2.3", "1.2.3"},
      {"add then trim", step([](auto& t) { t.AddPrefix = t.TrimPrefix = "v"; }), "1.2.3", "1.2.3"},
      {"suffixes", step([](auto& t) { t.AddSuffix = "-x"; t.TrimSuffix = "3-x"; }), "1.2.3", "1.2."},
      {"replacers first pair wins", step([](auto& t) { t.Replacers = {{"a", "1"}, {"ab", "2"}}; }), "abab", "1b1b"},
      {"replacers one pass", step([](auto& t) { t.Replacers = {{"a", "b"}, {"b", "a"}}; }), "aabb", "bbaa"},
      {"replacer", step([](auto& t) { t.Replacer = {"-", "."}; }), "1-2-3", "1.2.3"},
      {"replacer empty from", step([](auto& t) { t.Replacer = {"", "x"}; }), "ab", "xaxbx"},
      {"find", step([](auto& t) { t.Find = "[0-9]+\\.[0-9]+"; }), "v1.22.3", "1.22"},
      {"find nothing", step([](auto& t) { t.Find = "z+"; }), "v1.2", ""},
      {"findsubmatch capturepattern",
       step([](auto& t) { t.FindSubMatch = {"v(\\d+)\\.(\\d+)", 0, 0, "\\2.\\1"}; }), "v1.2", "2.1"},
      {"findsubmatch index", step([](auto& t) { t.FindSubMatch = {"v(\\d+)\\.(\\d+)", 0, 2, ""}; }), "v1.2", "2"},
      {"findsubmatch whole", step([](auto& t) { t.FindSubMatch = {"(\\d+)\\.", 0, 0, ""}; }), "v1.2", "1."},
      {"findsubmatch no match", step([](auto& t) { t.FindSubMatch = {"x(y)", 0, 1, ""}; }), "v1.2", ""},
      {"semverinc minor,patch", step([](auto& t) { t.SemVerInc = "minor,patch"; }), "1.2.3", "1.3.1"},
      {"semverinc patch on pre", step([](auto& t) { t.SemVerInc = "patch"; }), "1.2.3-rc.1", "1.2.3"},
      {"semverinc drops v", step([](auto& t) { t.SemVerInc = "patch"; }), "v1.2.3+b1", "1.2.4"},
      {"semverinc major", step([](auto& t) { t.SemVerInc = "major"; }), "1.2.3-rc.1+b", "2.0.0"},
      {"semverinc short", step([](auto& t) { t.SemVerInc = "minor"; }), "1", "1.1.0"},
      {"quote", step([](auto& t) { t.Quote = true; }), "a\"b\n", "\"a\\\"b\\n\""},
      {"unquote", step([](auto& t) { t.Unquote = true; }), "\"\"x\\\"y\"\"", "x\\\"y"},
      {"unquote only quotes", step([](auto& t) { t.Unquote = true; }), "\"\"", ""},
  };
  for (const auto& c : cases) {
    auto r = c.t.Apply(c.in);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

// Three matches of different kinds for v[*].x: a text, a number and a map. They print as 1 without
// quotes, 2.5 without the trailing zero, and a compact map with its keys sorted.
const std::string kThree = R"({"v":[{"x":"1"},{"x":2.50},{"x":{"b":1,"a":[true]}}]})";

// A missing key and an index past the end both have to reach NoMatchResult instead of failing. The
// selector rows pick among the three matches of kThree: "[1]" is the second, and "[-1]" is 3 - 1 =
// 2, the same as "last". In the joined row 1000000 prints as 1e+06.
TEST_F(TransformerTest, JsonMatch) {
  struct Case {
    const char* name;
    JsonMatch m;
    std::string in, want;
  } cases[] = {
      {"one", {"get(\"v\")[0].x", "", "", ""}, kThree, "1"},
      {"last by index", {"v[*].x", "", "", "[-1]"}, kThree, "{\"a\":[true],\"b\":1}"},
      {"first", {"v[*].x", "", "", "first"}, kThree, "1"},
      {"last", {"v[*].x", "", "", "last"}, kThree, "{\"a\":[true],\"b\":1}"},
      {"second", {"v[*].x", "", "", "[1]"}, kThree, "2.5"},
      {"joined", {"v[*].x", "", ",", ""}, R"({"v":[{"x":"1"},{"x":1000000}]})", "1,1e+06"},
      {"input kept", {"nope", "<input>", "", ""}, kThree, kThree},
      {"blank", {"nope", "<blank>", "", ""}, kThree, ""},
      {"text", {"v[7].x", "none", "", ""}, kThree, "none"},
  };
  for (const auto& c : cases) {
    Transformer t;
    t.JsonMatch = c.m;
    auto r = t.Apply(c.in);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

// Selectors "[3]" and "[-4]" lie one step outside the valid -3 to 2 for three matches. The two
// long selectors do not fit in 64 bits, the negative one by just 1, and so count as malformed and
// not as out of range. 18446744073709551615 is 2^64 - 1, where another patch increment would wrap.
// The "no regex" row sets an index alone, which is enough to make FindSubMatch count as set and
// run.
TEST_F(TransformerTest, Errors) {
  struct Case {
    const char* name;
    Transformer t;
    std::string in, want;
  } cases[] = {
      {"bad find", step([](auto& t) { t.Find = "(a"; }), "a", "error parsing regexp: missing ): (a"},
      {"no regex", step([](auto& t) { t.FindSubMatch.CaptureIndex = 1; }), "a", "no regex provided"},
      {"bad submatch", step([](auto& t) { t.FindSubMatch.Pattern = "a)"; }), "a",
       "error parsing regexp: unexpected ): a)"},
      {"negative index", step([](auto& t) { t.FindSubMatch = {"a", 0, -1, ""}; }), "a",
       "invalid capture index -1: it cannot be negative"},
      {"semver blank", step([](auto& t) { t.SemVerInc = "major, minor"; }), "1.2.3",
       "unsupported incremental semantic versioning rule \"major, minor\", only accept a comma separated list "
       "between major, minor, patch"},
      {"semver input", step([](auto& t) { t.SemVerInc = "patch"; }), "latest", "wrong semantic version input: \"latest\""},
      {"semver trailing dot", step([](auto& t) { t.SemVerInc = "patch"; }), "1.2.",
       "wrong semantic version input: \"1.2.\""},
      {"semver overflow", step([](auto& t) { t.SemVerInc = "patch"; }), "1.2.18446744073709551615",
       "unable to increment semantic version \"1.2.18446744073709551615\": a number is already at its largest value"},
      {"jsonmatch no match", step([](auto& t) { t.JsonMatch.Key = "a"; }), "{}", "could not find value for query \"a\""},
      {"jsonmatch several", step([](auto& t) { t.JsonMatch.Key = "[*]"; }), "[1,2]",
       "multiple results found for query \"[*]\""},
      {"jsonmatch out of range", step([](auto& t) { t.JsonMatch = {"v[*].x", "", "", "[3]"}; }), kThree,
       "selector out of range for query \"v[*].x\" (3 vs 3)"},
      {"jsonmatch below range", step([](auto& t) { t.JsonMatch = {"v[*].x", "", "", "[-4]"}; }), kThree,
       "selector out of range for query \"v[*].x\" (-4 vs 3)"},
      {"jsonmatch bad selector", step([](auto& t) { t.JsonMatch = {"v[*].x", "", "", "[a]"}; }), kThree,
       "invalid multiple match selector \"[a]\": expected \"first\", \"last\" or \"[n]\""},
      {"jsonmatch selector too large", step([](auto& t) { t.JsonMatch = {"v[*].x", "", "", "[99999999999999999999]"}; }),
       kThree, "invalid multiple match selector \"[99999999999999999999]\": expected \"first\", \"last\" or \"[n]\""},
      {"jsonmatch selector too small", step([](auto& t) { t.JsonMatch = {"v[*].x", "", "", "[-9223372036854775809]"}; }),
       kThree, "invalid multiple match selector \"[-9223372036854775809]\": expected \"first\", \"last\" or \"[n]\""},
      {"jsonmatch bad json", step([](auto& t) { t.JsonMatch.Key = "a"; }), "{",
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing object key - "
       "unexpected end of input; expected string literal"},
  };
  for (const auto& c : cases) {
    auto r = c.t.Apply(c.in);
    ASSERT_FALSE(r) << c.name;
    // Texts are compared whole, including those passed on from RE2 and the JSON parser, so new
    // wording in either library shows up here.
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
  // Called directly because Transformer::Apply skips the increment when SemVerInc is empty, so
  // this error cannot be reached through a step.
  EXPECT_EQ(semverIncrement("1.2.3", "").error().message(),
            "no incremental semantic versioning rule, accept comma separated list of major,minor,patch");
  // Unlike patch, minor raises its number even on a pre-release: 1.2.3-rc gives 1.3.0, not 1.2.3.
  EXPECT_EQ(semverIncrement("1.2.3-rc", "minor").value(), "1.3.0");
}

TEST_F(TransformerTest, EmptyInput) {
  // Without the check up front the prefix alone would come back as "v".
  auto r = step([](auto& t) { t.AddPrefix = "v"; }).Apply("");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrEmptyInput));

  // A find that matches nothing leaves the next step nothing to work on.
  Transformers list{step([](auto& t) { t.Find = "z"; }), step([](auto& t) { t.AddPrefix = "v"; })};
  auto chained = list.Apply("1.2");
  ASSERT_FALSE(chained);
  EXPECT_TRUE(chained.error().is(ErrEmptyInput));
  EXPECT_EQ(chained.error().message(), "validation error: transformer input is empty");
}

TEST_F(TransformerTest, ListLogsEachStepAndTheChange) {
  Transformers list{step([](auto& t) { t.TrimPrefix = "v"; }), step([](auto& t) { t.AddSuffix = "-r"; })};
  EXPECT_EQ(list.Apply("v1").value(), "1-r");
  EXPECT_EQ(take(),
            "DEBUG: [transformers]\n"
            "DEBUG: ✔ Result correctly transformed from \"v1\" to \"1\"\n"
            "DEBUG: ✔ Result correctly transformed from \"1\" to \"1-r\"\n"
            "✔ transformed \"v1\" into \"1-r\"\n");
  // The prefix is absent, so value and input are equal and the closing line is left out. The
  // search text does not occur in the per-step debug line, which reads "✔ Result correctly
  // transformed".
  Transformers same{step([](auto& t) { t.TrimPrefix = "v"; })};
  EXPECT_EQ(same.Apply("1").value(), "1");
  EXPECT_EQ(take().find("✔ transformed"), std::string::npos);
}

TEST_F(TransformerTest, CaptureIndexBeyondTheGroups) {
  // The pattern has two groups, so positions 0 to 2 exist and 5 does not. That yields an empty
  // value and not an error; the debug line lists the whole match and then the groups.
  auto r = step([](auto& t) { t.FindSubMatch = {"v(\\d+)\\.(\\d+)", 0, 5, ""}; }).Apply("v1.2");
  EXPECT_EQ(r.value(), "");
  EXPECT_EQ(take(),
            "DEBUG: No capture found at position 5 after applying regex \"v(\\\\d+)\\\\.(\\\\d+)\" to \"v1.2\", full "
            "result with CaptureIndex 0 would be [v1.2 1 2]\n");
}

TEST_F(TransformerTest, FormerKeysMigrate) {
  Transformers alone{step([](auto& t) { t.DeprecatedAddPrefix = "v"; })};
  ASSERT_TRUE(alone.Validate());
  EXPECT_EQ(alone[0].AddPrefix, "v");
  EXPECT_EQ(alone[0].DeprecatedAddPrefix, "");
  EXPECT_EQ(take(), "WARNING: \"addPrefix\" is deprecated in favor of \"addprefix\"\n");

  Transformers both{step([](auto& t) {
    t.DeprecatedAddPrefix = "old";
    t.AddPrefix = "new";
  })};
  ASSERT_TRUE(both.Validate());
  EXPECT_EQ(both[0].AddPrefix, "new");
  EXPECT_EQ(take(),
            "WARNING: \"addPrefix\" is deprecated in favor of \"addprefix\"\n"
            "WARNING: Key \"addPrefix\" and \"addprefix\" are mutually exclusive, ignoring \"addPrefix\" \n");

  Transformers others{step([](auto& t) {
    t.DeprecatedAddSuffix = "s";
    t.DeprecatedTrimPrefix = "t";
    t.DeprecatedTrimSuffix = "u";
    t.DeprecatedSemVerInc = "patch";
  })};
  ASSERT_TRUE(others.Validate());
  EXPECT_EQ(others[0].AddSuffix, "s");
  EXPECT_EQ(others[0].TrimPrefix, "t");
  EXPECT_EQ(others[0].TrimSuffix, "u");
  EXPECT_EQ(others[0].SemVerInc, "patch");
}

TEST_F(TransformerTest, FormerFindSubMatch) {
  Transformers text{step([](auto& t) { t.DeprecatedFindSubMatch = "v(\\d+)"; })};
  ASSERT_TRUE(text.Validate());
  EXPECT_EQ(text[0].FindSubMatch.Pattern, "v(\\d+)");
  // The old value must be gone, or the next Validate would warn about it again.
  EXPECT_TRUE(text[0].DeprecatedFindSubMatch.is_null());
  EXPECT_EQ(take(), "WARNING: \"findSubMatch\" is deprecated in favor of \"findsubmatch\"\n");

  // "PATTERN" matches without regard to case. "captureIndex" matches exactly and goes to the
  // former index field, which FindSubMatch::Validate then moves to CaptureIndex; hence the second
  // warning.
  Transformers map{step([](auto& t) { t.DeprecatedFindSubMatch = Value{{"PATTERN", "v(\\d+)"}, {"captureIndex", 1}}; })};
  ASSERT_TRUE(map.Validate());
  EXPECT_EQ(map[0].FindSubMatch.Pattern, "v(\\d+)");
  EXPECT_EQ(map[0].FindSubMatch.CaptureIndex, 1);
  EXPECT_EQ(map[0].FindSubMatch.DeprecatedCaptureIndex, 0);
  EXPECT_EQ(take(),
            "WARNING: \"findSubMatch\" is deprecated in favor of \"findsubmatch\"\n"
            "WARNING: captureIndex is deprecated in favor of captureindex\n");
  EXPECT_EQ(map.Apply("v12").value(), "12");
  // Drops the lines logged by Apply, so the next comparison sees just its own warnings.
  take();

  Transformers kept{step([](auto& t) {
    t.DeprecatedFindSubMatch = "old";
    t.FindSubMatch.Pattern = "new";
  })};
  ASSERT_TRUE(kept.Validate());
  EXPECT_EQ(kept[0].FindSubMatch.Pattern, "new");
  EXPECT_EQ(take(),
            "WARNING: \"findSubMatch\" is deprecated in favor of \"findsubmatch\"\n"
            "WARNING: Key \"findSubMatch\" and \"findsubmatch\" are mutually exclusive, ignoring \"findSubMatch\" \n");

  // The 2 is the former index and the 3 the current one, going by the order of the fields.
  FindSubMatch bothIndexes{"a", 2, 3, ""};
  ASSERT_TRUE(bothIndexes.Validate());
  EXPECT_EQ(bothIndexes.CaptureIndex, 3);
  EXPECT_EQ(take(),
            "WARNING: captureIndex is deprecated in favor of captureindex\n"
            "WARNING: Both captureIndex and captureindex are defined, ignoring the first one\n");

  // A number is neither a text nor a map. The list returns only its general message, and the
  // detail goes to the log.
  Transformers bad{step([](auto& t) { t.DeprecatedFindSubMatch = 3; })};
  auto st = bad.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "transformers validation failed");
  EXPECT_EQ(take(), "ERROR: findSubMatch: expected a pattern text or a map, got number\n");
}

TEST(ReplacerTest, Unmarshal) {
  EXPECT_EQ((Replacer{"a", "b"}.Unmarshal()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((Replacers{{"a", "b"}, {"c", "d"}}.Unmarshal()), (std::vector<std::string>{"a", "b", "c", "d"}));
  // At 0 the empty key comes first in the list and inserts X; it may not match there again, so "a"
  // becomes 1. At 1 the empty key inserts X before the unmatched b, and once more at the end.
  EXPECT_EQ(replaceAll("ab", {"", "X", "a", "1"}), "X1XbX");
}

}  // namespace
}  // namespace korvatine::core::transformer

namespace korvatine::core::transformer {
namespace {

TEST(TransformerRecord, ManifestKeysAndJSON) {
  Value v = Value::parse(R"js([{"addPrefix":"a","addprefix":"b","semverInc":"patch",
    "findsubmatch":{"pattern":"x(\\d)","captureindex":1},"replacers":[{"from":"a","to":"b"}],"quote":true}])js");
  // Keys must match in their exact case, or "addPrefix" and "addprefix" could not land in separate
  // fields.
  record::DecodeOptions exact;
  exact.exactKeys = true;
  auto t = record::decodeAs<Transformers>(v, exact);
  ASSERT_TRUE(t) << t.error().message();
  ASSERT_EQ(t->size(), 1u);
  const Transformer& s = (*t)[0];
  // Decoding does not migrate: the former and the current key are both kept until Validate runs.
  EXPECT_EQ(s.DeprecatedAddPrefix, "a");
  EXPECT_EQ(s.AddPrefix, "b");
  EXPECT_EQ(s.DeprecatedSemVerInc, "patch");
  EXPECT_EQ(s.FindSubMatch.Pattern, "x(\\d)");
  EXPECT_EQ(s.FindSubMatch.CaptureIndex, 1);
  ASSERT_EQ(s.Replacers.size(), 1u);
  EXPECT_EQ(s.Replacers[0].To, "b");
  EXPECT_TRUE(s.Quote);
  // Members come out in the order of fields(), under the field names and not the manifest keys.
  // Empty optional texts, false flags and zero indexes are left out, but Replacer and JsonMatch
  // appear although nothing set them, with their required members empty.
  EXPECT_EQ(record::toJSON(*t).value(),
            R"js([{"AddPrefix":"b","DeprecatedAddPrefix":"a","Replacers":[{"From":"a","To":"b"}],)js"
            R"js("Replacer":{"From":"","To":""},"FindSubMatch":{"Pattern":"x(\\d)","CaptureIndex":1},)js"
            R"js("JsonMatch":{"Key":""},"DeprecatedSemVerInc":"patch","Quote":true}])js");
}

}  // namespace
}  // namespace korvatine::core::transformer
