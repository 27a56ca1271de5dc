/*
 * Runs the precommit crawler on small configuration files and inspects the decoded manifests and
 * the captured log. The cases follow a repository's way through the crawler: which files are read,
 * how rules filter by address and `rev`, where the version comes from when `rev` is a commit, and
 * what the digest option changes. The last test feeds an address full of special characters
 * through the whole path and then applies the resulting key to the original file.
 */
#include "pkg/plugins/autodiscovery/precommit/precommit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/format/format.hpp"
#include "lib/yaml/yaml.hpp"
#include "lib/yamlpath/query.hpp"
#include "pkg/plugins/autodiscovery/common/testing.hpp"

namespace korvatine::plugins::autodiscovery::precommit {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// What the manifest's own rendering makes of the literal braces a crawler writes.
std::string rendered(std::string s) {
  // Each search resumes behind the text just inserted, so the new braces are not taken for another
  // match. The spelling {{ "{{" }} turns into a plain "{{".
  for (auto [from, to] : {std::pair<std::string, std::string>{"{{ \"{{\" }}", "{{"}, {"{{ \"}}\" }}", "}}"}}) {
    for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size())) s.replace(i, from.size(), to);
  }
  return s;
}
std::string rendered(const Value& v) { return rendered(v.get<std::string>()); }

class PrecommitCrawler : public common::testing::CrawlerOf<Precommit> {};

// One `rev` has a leading "v" and the other has none, so both spellings are covered. The second
// entry also has no hooks, which must not matter.
constexpr const char* kTwo = R"(repos:
  - repo: https://github.com/psf/black
    rev: v1.2.3
    hooks:
      - id: black
  - repo: https://example.test/hooks
    rev: 2.0.0
)";

TEST_F(PrecommitCrawler, OneManifestPerHookRepository) {
  write(".pre-commit-config.yaml", kTwo);
  auto manifests = discover();
  ASSERT_EQ(manifests.size(), 2u);
  Value m = decode(manifests[0]);
  EXPECT_EQ(m["name"], "Bump \"https://github.com/psf/black\" repo version");
  // No action ID was given, so the whole `actions` block has to be absent rather than empty.
  EXPECT_FALSE(m.contains("actions"));
  const Value& src = m["sources"]["gittag"];
  EXPECT_EQ(src["kind"], "gittag");
  EXPECT_EQ(src["name"], "Get \"https://github.com/psf/black\" repo version");
  EXPECT_EQ(src["spec"]["url"], "https://github.com/psf/black");
  // The "v" of v1.2.3 is dropped in the pattern.
  EXPECT_EQ(src["spec"]["versionfilter"], (Value{{"kind", "semver"}, {"pattern", ">=1.2.3"}}));
  EXPECT_EQ(m["sources"].size(), 1u);
  const Value& t = m["targets"][".pre-commit-config.yaml"];
  // After decoding, the target's name still holds a literal source reference, which is left for
  // the manifest's own rendering to fill in.
  EXPECT_EQ(t["name"], "deps(precommit): bump \"https://github.com/psf/black\" repo version to {{ source \"gittag\" }}");
  EXPECT_EQ(t["kind"], "yaml");
  EXPECT_EQ(t["sourceid"], "gittag");
  EXPECT_FALSE(t.contains("scmid"));
  EXPECT_EQ(t["spec"], (Value{{"file", ".pre-commit-config.yaml"},
                              {"key", "$.repos[?(@.repo == 'https://github.com/psf/black')].rev"},
                              {"engine", "yamlpath"}}));
  // Manifests come in the order of the entries in the file.
  EXPECT_EQ(decode(manifests[1])["sources"]["gittag"]["spec"]["versionfilter"]["pattern"], ">=2.0.0");
  EXPECT_TRUE(contains(take(), "2 manifests identified"));
}

TEST_F(PrecommitCrawler, CommitPinnedRevFollowsTheVersionInItsComment) {
  // Forty hex digits, as a full Git commit hash has, so `rev` yields no version of its own.
  const std::string hash = "c3d2a1b0c3d2a1b0c3d2a1b0c3d2a1b0c3d2a1b0";
  struct Case {
    std::string rev;
    std::string pattern;  // empty: skipped
  } cases[] = {
      {hash + "  # frozen: v4.5.0", ">=4.5.0"},
      {hash + " #v4.5.0", ">=4.5.0"},
      {hash + " # (v4.5.0)", ">=4.5.0"},
      {hash + " # pinned, see v4.5.0-rc.1+b2;", ">=4.5.0-rc.1+b2"},
      {"'" + hash + "' # frozen: v4.5.0", ">=4.5.0"},
      {"'" + hash + " # v4.5.0'", ""},   // a quoted "#" is no comment
      {"\"" + hash + "#v4.5.0\" # none", ""},
      {hash + " # no version here", ""},
      {hash, ""},
  };
  for (const auto& c : cases) {
    write(".pre-commit-config.yaml", "repos:\n  - repo: https://x.test/h\n    rev: " + c.rev + "\n");
    // Drops what was logged so far, so the log read after discover() belongs to this case alone.
    take();
    auto manifests = discover();
    std::string log = take();
    if (c.pattern.empty()) {
      EXPECT_TRUE(manifests.empty()) << c.rev;
      // A case without a usable version must leave a reason in the log as well as no manifest.
      EXPECT_TRUE(contains(log, "skipping file \".pre-commit-config.yaml\" due to: ")) << c.rev << log;
      continue;
    }
    ASSERT_EQ(manifests.size(), 1u) << c.rev << log;
    EXPECT_EQ(decode(manifests[0])["sources"]["gittag"]["spec"]["versionfilter"]["pattern"], c.pattern) << c.rev;
    EXPECT_TRUE(contains(log, "detected from rev comment in \".pre-commit-config.yaml\"")) << log;
  }
}

TEST_F(PrecommitCrawler, CommentVersionWords) {
  for (const auto& [comment, version] : std::vector<std::pair<std::string, std::string>>{
           {"frozen: v4.5.0", "v4.5.0"},
           {"[1.2.3],", "1.2.3"},
           {"v1.2 then 3.4.5", "3.4.5"},
           {"x1.2.3 1.2.3.4", ""},
           {"", ""},
       })
    EXPECT_EQ(extractVersionFromComment(comment), version) << comment;
}

// The `local` entry has neither `rev` nor comment. It is skipped alone, and the entry after it
// still gets its manifest.
TEST_F(PrecommitCrawler, RepositoryWithoutRevIsSkipped) {
  write(".pre-commit-config.yaml", "repos:\n  - repo: local\n    hooks: []\n  - repo: https://x.test/h\n    rev: v1.0.0\n");
  auto manifests = discover();
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_TRUE(contains(take(), "skipping file \".pre-commit-config.yaml\" due to: "));
}

TEST_F(PrecommitCrawler, DigestFollowsTheTagHash) {
  write(".pre-commit-config.yaml", kTwo);
  auto manifests = discover("{digest: true}", "origin", "pr");
  ASSERT_EQ(manifests.size(), 2u);
  Value m = decode(manifests[0]);
  const Value& d = m["sources"]["gittag_digest"];
  EXPECT_EQ(d["kind"], "gittag");
  EXPECT_EQ(d["spec"]["key"], "hash");
  EXPECT_EQ(d["spec"]["url"], "https://github.com/psf/black");
  // Both sources must filter by the same pattern, or the hash could belong to another tag than the
  // one named.
  EXPECT_EQ(d["spec"]["versionfilter"]["pattern"], ">=1.2.3");
  const Value& t = m["targets"][".pre-commit-config.yaml"];
  EXPECT_EQ(t["sourceid"], "gittag_digest");
  EXPECT_EQ(t["scmid"], "origin");
  const std::string title =
      "deps(precommit): bump \"https://github.com/psf/black\" repo version to {{ source \"gittag_digest\" }}";
  EXPECT_EQ(t["name"], title);
  // The action's title equals the target's name, including the reference to the digest source.
  EXPECT_EQ(m["actions"], (Value{{"pr", {{"title", title}}}}));
}

// The other extension and the name without its leading dot are both passed over, while a file
// below a hidden directory is found.
TEST_F(PrecommitCrawler, OnlyTheExactFileNameIsRead) {
  write(".pre-commit-config.yml", kTwo);
  write("pre-commit-config.yaml", kTwo);
  write(".hidden/deep/.pre-commit-config.yaml", "repos:\n  - repo: https://x.test/h\n    rev: v1.0.0\n");
  auto manifests = discover();
  ASSERT_EQ(manifests.size(), 1u);
  // The target's ID stays the bare file name; the path relative to the root appears only in
  // `file`.
  EXPECT_EQ(decode(manifests[0])["targets"][".pre-commit-config.yaml"]["spec"]["file"],
            ".hidden/deep/.pre-commit-config.yaml");
}

// The first file is valid but empty, the second is not valid YAML, and the third must still
// produce its manifest after them.
TEST_F(PrecommitCrawler, FilesWithoutRepositoriesAreReportedAndPassed) {
  write("a/.pre-commit-config.yaml", "repos: []\n");
  write("b/.pre-commit-config.yaml", "repos: [unclosed\n");
  write("c/.pre-commit-config.yaml", "repos:\n  - repo: https://x.test/h\n    rev: v1.0.0\n");
  auto manifests = discover();
  EXPECT_EQ(manifests.size(), 1u);
  std::string log = take();
  EXPECT_TRUE(contains(log, "no precommit hook repo found in \"" + dir.path() + "/a/.pre-commit-config.yaml\""))
      << log;
  // A broken file must not be reported as holding no repository, since its content is not known.
  EXPECT_FALSE(contains(log, "no precommit hook repo found in \"" + dir.path() + "/b/")) << log;
}

TEST_F(PrecommitCrawler, RulesOnAddressAndRev) {
  write(".pre-commit-config.yaml", kTwo);
  // The constraint ~1.2 admits v1.2.3. The other repository is not named in the rule, so it is
  // dropped.
  auto kept = discover("{only: [{repos: {'https://github.com/psf/black': '~1.2'}}]}");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(decode(kept[0])["sources"]["gittag"]["spec"]["url"], "https://github.com/psf/black");
  EXPECT_TRUE(contains(take(), "Ignoring Hook Repo \"https://example.test/hooks\" from \".pre-commit-config.yaml\", "
                               "as not matching only rule(s)\n"));
  // An empty constraint accepts every `rev`, so only the address can fail here: a trailing slash,
  // or other letter case below, already makes it a different repository.
  EXPECT_TRUE(discover("{only: [{repos: {'https://github.com/psf/black/': ''}}]}").empty());
  EXPECT_TRUE(discover("{only: [{repos: {'https://github.com/PSF/black': ''}}]}").empty());
  // A rule with a path alone covers every repository of the file.
  EXPECT_EQ(discover("{ignore: [{path: '.pre-commit-config.yaml'}]}").size(), 0u);
  EXPECT_TRUE(contains(take(), "as matching ignore rule(s)"));

  EXPECT_EQ(refusal("{ignore: [{repos: {}}]}"),
            "invalid ignore spec: rule 1 has no valid fields (path or repos must be specified)");
}

// A hostile address stays one value: the manifest keeps the template's shape
// and the key selects that repository only.
TEST_F(PrecommitCrawler, HostileAddressStaysOneValue) {
  // The address holds a single and a double quote, a backslash, template braces and a line break
  // followed by what would be a key of its own. `quoted` is the same address as a YAML
  // double-quoted scalar.
  const std::string addr = "https://x.test/it's\\{{ env \"HOME\" }}\"\nshell: x";
  std::string quoted = "\"https://x.test/it's\\\\{{ env \\\"HOME\\\" }}\\\"\\nshell: x\"";
  // The second entry is there so that a key which selects too much would find two values.
  const std::string config = "repos:\n  - repo: " + quoted + "\n    rev: v1.0.0\n  - repo: other\n    rev: v1.0.0\n";
  write(".pre-commit-config.yaml", config);
  auto manifests = discover("{}", "", "pr");
  ASSERT_EQ(manifests.size(), 2u);
  Value m = decode(manifests[0]);
  EXPECT_EQ(rendered(m["sources"]["gittag"]["spec"]["url"]), addr);
  EXPECT_EQ(rendered(m["name"]), format("Bump %q repo version", addr));
  // The four keys are name, actions, sources and targets; a fifth would mean that "shell: x" had
  // escaped from its scalar.
  EXPECT_EQ(m.size(), 4u) << manifests[0];
  EXPECT_EQ(m["sources"].size(), 1u) << manifests[0];
  const std::string key = rendered(m["targets"][".pre-commit-config.yaml"]["spec"]["key"]);
  EXPECT_EQ(key, revKey(addr));
  // Comparing strings would not show that the key works, so it is compiled and run on the original
  // configuration.
  auto q = yamlpath::Query::Compile(key);
  ASSERT_TRUE(q) << q.error().message();
  auto docs = yaml::Parse(config);
  ASSERT_TRUE(docs);
  auto found = q->Find(docs->front().root);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->value, "v1.0.0");
  // Lines are counted from zero: `repos:` is 0, the address 1 and its `rev` 2. The second entry
  // has the same `rev` text, so only the line proves that the right one was found.
  EXPECT_EQ(found[0]->line, 2);
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::precommit
