#include "pkg/plugins/autodiscovery/githubaction/githubaction.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/process/testing.hpp"
#include "pkg/plugins/autodiscovery/common/testing.hpp"
#include "pkg/plugins/utils/github/testing.hpp"

namespace korvatine::plugins::autodiscovery::githubaction {
namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(ParseActionName, Table) {
  struct Case {
    std::string uses;
    ActionName want;
  };
  const std::vector<Case> cases{
      {"actions/checkout@v4", {"", "actions", "checkout", "", "v4", "default"}},
      {"owner/repo/sub/dir@v1", {"", "owner", "repo", "sub/dir", "v1", "default"}},
      {"https://codeberg.org/o/r@v1", {"https://codeberg.org", "o", "r", "", "v1", "default"}},
      {"http://127.0.0.1:3000/o/r/a@v1.0.0", {"http://127.0.0.1:3000", "o", "r", "a", "v1.0.0", "default"}},
      {"codeberg.org/o/r@v1", {"codeberg.org", "o", "r", "", "v1", "default"}},
      {"owner/repo", {"", "owner", "repo", "", "", "default"}},
      {"a@b@c/d", {"", "a@b@c", "d", "", "", "default"}},  // three pieces: the whole text is the name
      {"docker://alpine:3.19", {"alpine:3.19", "", "", "", "", "docker"}},
      {"./.github/actions/setup", {"", "", "", "", "", "local"}},
      {"checkout@v4", {}},
      {"my.org/repo@v1", {}},
      {"a//b@v1", {}},
      {"https://user:secret@example.com/o/r@v1", {"https://example.com", "o", "r@v1", "", "", "default"}},
      {"%zz/x@v1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseActionName(c.uses), c.want) << c.uses;
}

TEST(VersionComment, AfterTheValueOnItsLine) {
  const std::string text =
      "jobs:\n  a.b:\n    steps:\n      - uses: actions/checkout@abc # v4.1.1 pinned\n"
      "      - uses: 'x/y@v1'   #v2\n      - uses: x/y@v1#not\n      - uses: x/y@v1\n        # next line\n"
      "      - {uses: x/y@v3, name: n} # flow\n";
  auto w = parseWorkflow(text, "ci.yml");
  ASSERT_TRUE(w) << w.error().message();
  const auto& steps = w->Jobs.at("a.b").Steps;
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].CommentDigest, "v4.1.1 pinned");
  EXPECT_EQ(parseActionDigestComment(steps[0].CommentDigest), "v4.1.1");
  EXPECT_EQ(steps[1].CommentDigest, "v2");
  EXPECT_EQ(steps[2].Uses, "x/y@v1#not");
  EXPECT_EQ(steps[2].CommentDigest, "");
  EXPECT_EQ(steps[3].CommentDigest, "");
  EXPECT_EQ(steps[4].CommentDigest, "");
  EXPECT_EQ(parseActionDigestComment("  \t"), "");
}

TEST(Workflows, ContainerForms) {
  auto w = parseWorkflow("jobs:\n  a:\n    container: node:18\n  b:\n    container:\n      image: 'ubuntu:22.04'\n  c: {}\n",
                         "f");
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->Jobs.at("a").Container.Image, "node:18");
  EXPECT_TRUE(w->Jobs.at("a").Container.ShortForm);
  EXPECT_FALSE(w->Jobs.at("b").Container.ShortForm);
  EXPECT_EQ(w->Jobs.at("b").Container.Image, "ubuntu:22.04");
  EXPECT_EQ(w->Jobs.at("c").Container.Image, "");
  auto bad = parseWorkflow("jobs:\n  a: {container: [x]}\n", "ci.yml");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(contains(bad.error().message(), "error unmarshalling YAML file ci.yml: ")) << bad.error().message();
  auto composite = parseCompositeAction("runs:\n  steps:\n    - uses: a/b@c # v1\n", "action.yml");
  ASSERT_TRUE(composite);
  EXPECT_EQ(composite->Runs.Steps.at(0).CommentDigest, "v1");
}

TEST(Workflows, KeyPaths) {
  EXPECT_EQ(stepKeyPath({.JobID = "build", .StepID = 2}), "$.jobs.build.steps[2].uses");
  EXPECT_EQ(stepKeyPath({.JobID = "a.b", .StepID = 0}), "$.jobs.'a.b'.steps[0].uses");
  EXPECT_EQ(stepKeyPath({.JobID = "", .StepID = 0}), "$.jobs.''.steps[0].uses");
  EXPECT_EQ(stepKeyPath({.Composite = true, .StepID = 1}), "$.runs.steps[1].uses");
}

TEST(DetectVersionFilter, Table) {
  core::age::AutodiscoverySpec none, window, downgrade;
  window.Minimum = "3d";
  downgrade.Minimum = "3d";
  downgrade.AllowDowngrade = true;
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(detectVersionFilter("v4", none), (P{"semver", "*"}));
  EXPECT_EQ(detectVersionFilter("release-1.x", none), (P{"latest", "latest"}));
  EXPECT_EQ(detectVersionFilter("v1.2.3", window), (P{"semver", ">=1.2.3"}));
  EXPECT_EQ(detectVersionFilter("v4.1", window), (P{"semver", ">=4.1.0"}));
  EXPECT_EQ(detectVersionFilter("v1.2.3", downgrade), (P{"semver", "*"}));
  EXPECT_EQ(detectVersionFilter("v1.2.3-rc.1", downgrade), (P{"semver", ">=0.0.0-0"}));
}

class GitHubActionCrawler : public common::testing::CrawlerTest {
 protected:
  std::vector<std::string> discover(const std::string& opts = "{}", const std::string& scm = "",
                                    const std::string& action = "") {
    auto c = GitHubAction::New(options(opts), dir.path(), scm, action);
    if (c) (*c)->setProbes(&probes);
    return crawl(std::move(c));
  }
  // The manifest whose name holds `part`.
  static Value named(const std::vector<std::string>& manifests, const std::string& part) {
    for (const auto& m : manifests)
      if (Value v = decode(m); contains(v["name"].get<std::string>(), part)) return v;
    ADD_FAILURE() << "no manifest named with " << part;
    return Value::object();
  }
  static std::vector<std::string> keys(const Value& map) {
    std::vector<std::string> out;
    for (const auto& [k, _] : map.items()) out.push_back(k);
    return out;
  }

  utils::github::testing::ScopedGitHubEnv env;
  std::shared_ptr<process::testing::FakeRunner> gh = std::make_shared<process::testing::FakeRunner>();
  ghProbes probes{std::chrono::milliseconds(2000), gh};
};

TEST_F(GitHubActionCrawler, FindsWorkflowsAndCompositeActions) {
  const std::string job = "jobs:\n  j:\n    steps:\n      - uses: docker://alpine:3.19\n";
  write(".github/workflows/ci.yml", job);
  write(".gitea/workflows/sub/build.yaml", job);
  write(".forgejo/workflows/a/b/c.yml", job);
  write(".github/workflows/sub/x.yml", job);
  write(".github/ci.yml", job);
  write("action.yml", "runs:\n  steps:\n    - uses: docker://alpine:3.19\n");
  write("tools/action.yaml", "runs:\n  steps:\n    - uses: docker://alpine:3.19\n");

  auto c = GitHubAction::New(options("{actions: [tools]}"), dir.path(), "", "");
  ASSERT_TRUE(c);
  (*c)->setProbes(&probes);
  ASSERT_TRUE((*c)->DiscoverManifests());
  auto rel = [&](const std::vector<std::string>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(std::filesystem::relative(f, dir.path()).string());
    return out;
  };
  EXPECT_EQ(rel((*c)->workflowFiles()), (std::vector<std::string>{".forgejo/workflows/a/b/c.yml",
                                                                  ".gitea/workflows/sub/build.yaml",
                                                                  ".github/workflows/ci.yml"}));
  EXPECT_EQ(rel((*c)->compositeActionFiles()), (std::vector<std::string>{"tools/action.yaml"}));

  // The root's own action.yml counts when every folder name does; a name
  // matching both patterns lists a file once.
  auto all = GitHubAction::New(options("{actions: ['*'], files: ['*', '*.yml']}"), dir.path(), "", "");
  ASSERT_TRUE(all);
  (*all)->setProbes(&probes);
  ASSERT_TRUE((*all)->DiscoverManifests());
  EXPECT_EQ((*all)->compositeActionFiles().size(), 2u);
  EXPECT_EQ((*all)->workflowFiles().size(), 3u);

  // From an absolute rootdir nested Gitea workflows are not found.
  write(".gitea/workflows/top.yaml", job);
  auto abs = GitHubAction::New(options("{rootdir: '" + dir.path() + "'}"), dir.path(), "", "");
  ASSERT_TRUE(abs);
  (*abs)->setProbes(&probes);
  ASSERT_TRUE((*abs)->DiscoverManifests());
  EXPECT_EQ(rel((*abs)->workflowFiles()), (std::vector<std::string>{".gitea/workflows/top.yaml",
                                                                    ".github/workflows/ci.yml"}));
}

TEST_F(GitHubActionCrawler, StepsOfAWorkflow) {
  write(".github/workflows/ci.yml",
        "jobs:\n  build:\n    steps:\n      - uses: ./.github/actions/setup\n"
        "      - uses: docker://alpine:3.19\n      - uses: actions/checkout@v4\n      - uses: nothing\n"
        "      - run: make\n");
  auto manifests = discover("{}", "", "pr");
  ASSERT_EQ(manifests.size(), 2u);
  const std::string log = take();
  EXPECT_TRUE(contains(log, "Relative path action \"./.github/actions/setup\" found, skipping")) << log;
  EXPECT_TRUE(contains(log, "GitHub action \"nothing\" not supported, skipping")) << log;

  Value image = named(manifests, "Docker image");
  EXPECT_EQ(image["name"], "deps: bump Docker image digest for \"alpine\"");
  EXPECT_EQ(image["targets"]["workflow"]["spec"]["key"], "$.jobs.build.steps[1].uses");
  EXPECT_EQ(image["targets"]["workflow"]["transformers"][0]["addprefix"], "docker://alpine:");
  EXPECT_EQ(image["actions"]["pr"]["title"], "deps: update Docker image to {{ source \"image\" }}");

  Value action = named(manifests, "actions/checkout");
  EXPECT_EQ(action["name"], "deps: bump actions/checkout GitHub workflow");
  EXPECT_EQ(keys(action["sources"]),
            (std::vector<std::string>{"release", "release_digest", "tag", "tag_digest", "branch", "branch_digest"}));
  EXPECT_EQ(keys(action["conditions"]),
            (std::vector<std::string>{"release", "not_release", "tag", "not_tag", "branch"}));
  EXPECT_EQ(keys(action["targets"]), (std::vector<std::string>{"release", "tag", "branch"}));
  EXPECT_EQ(action["sources"]["release"]["spec"],
            Value::parse(R"({"owner": "actions", "repository": "checkout", "url": "https://github.com", "token": "",
                             "versionfilter": {"kind": "semver", "pattern": "*"}})"));
  EXPECT_EQ(action["sources"]["tag_digest"]["spec"],
            Value::parse(R"({"url": "https://github.com/actions/checkout.git", "username": "", "password": "",
                             "lsremote": true, "key": "hash",
                             "versionfilter": {"kind": "regex", "pattern": "^\\Q{{ source \"tag\" }}\\E$"}})"));
  EXPECT_EQ(action["conditions"]["not_release"]["failwhen"], true);
  EXPECT_EQ(action["conditions"]["not_release"]["spec"]["typefilter"]["release"], true);
  EXPECT_EQ(action["conditions"]["not_tag"]["kind"], "gittag");
  const Value& release = action["targets"]["release"];
  EXPECT_EQ(release["name"],
            "deps(github): bump Action release for actions/checkout from v4 to {{ source \"release_digest\" }} "
            "(Pinned from {{ source \"release\" }})");
  EXPECT_EQ(release["sourceid"], "release_digest");
  EXPECT_EQ(release["disableconditions"], true);
  EXPECT_EQ(release["spec"], Value::parse(R"({"file": ".github/workflows/ci.yml", "key": "$.jobs.build.steps[2].uses",
                                             "comment": "{{ source \"release\" }}"})"));
  EXPECT_EQ(release["transformers"][0]["addprefix"], "actions/checkout@");
  EXPECT_FALSE(action["targets"].contains("lock"));
  EXPECT_TRUE(gh->commands.empty()) << "no lock file: gh is never run";
}

TEST_F(GitHubActionCrawler, ContainerImages) {
  write(".github/workflows/ci.yml", "jobs:\n  a:\n    container:\n      image: alpine@sha256:" + std::string(64, 'a') +
                                        "\n    steps:\n      - uses: docker://alpine:3.19\n"
                                        "  b:\n    container: node\n");
  auto manifests = discover();
  ASSERT_EQ(manifests.size(), 2u);
  EXPECT_TRUE(contains(take(), "docker digest without specified tag is not supported at the moment for \"alpine@sha256:"));
  Value node = named(manifests, "node");
  EXPECT_EQ(node["name"], "deps: bump Docker image digest \"node\"");
  EXPECT_EQ(node["sources"]["digest"]["spec"]["tag"], "latest");
  EXPECT_EQ(node["targets"]["workflow"]["spec"]["key"], "$.jobs.b.container");
  EXPECT_EQ(node["targets"]["workflow"]["name"], "deps: bump Docker image Docker image \"node\" digest to {{ source \"digest\" }}");

  auto off = discover("{digest: false}");
  ASSERT_EQ(off.size(), 1u);
  EXPECT_TRUE(contains(take(), "No source spec detected"));
  Value alpine = decode(off[0]);
  EXPECT_EQ(alpine["name"], "deps: bump Docker image \"alpine\"");
  EXPECT_EQ(alpine["targets"]["workflow"]["sourceid"], "image");
}

TEST_F(GitHubActionCrawler, MirroredImage) {
  write(".github/workflows/ci.yml", "jobs:\n  a:\n    steps:\n      - uses: docker://mirror.test/library/alpine:3.19\n");
  auto manifests = discover(
      "{registrymappings: {'mirror.test/library': 'docker.io/library'},"
      " credentialsdocker: {mirror.test: {username: u, password: p}, docker.io: {token: up}}}");
  ASSERT_EQ(manifests.size(), 1u);
  Value m = decode(manifests[0]);
  EXPECT_EQ(m["sources"]["image"]["spec"]["image"], "docker.io/library/alpine");
  EXPECT_FALSE(m["sources"]["image"]["spec"].contains("token")) << "the sources rely on the credential configuration";
  EXPECT_EQ(m["conditions"]["mirror"], Value::parse(R"({"name": "check Docker image \"mirror.test/library/alpine:{{ source \"digest\" }}\" is available on the mirror",
      "kind": "dockerimage", "sourceid": "digest", "spec": {"image": "mirror.test/library/alpine", "username": "u", "password": "p"}})"));
  EXPECT_EQ(m["targets"]["workflow"]["transformers"][0]["addprefix"], "docker://mirror.test/library/alpine:");
}

TEST_F(GitHubActionCrawler, WithoutRootTheWorkingDirectory) {
  auto c = GitHubAction::New(options("{}"), "", "", "");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ((*c)->settings().rootDir, std::filesystem::current_path().string());
  EXPECT_TRUE(contains(take(), "no working directory defined"));
}

TEST_F(GitHubActionCrawler, PinnedReferenceFollowsItsVersionComment) {
  write(".github/workflows/ci.yml",
        "jobs:\n  j:\n    steps:\n      - uses: actions/checkout@" + std::string(40, 'a') + " # v4.1.1\n");
  Value m = named(discover(), "actions/checkout");
  EXPECT_EQ(m["conditions"]["release"]["spec"]["tag"], "v4.1.1");
  EXPECT_EQ(m["conditions"]["branch"]["spec"]["branch"], "v4.1.1");

  write(".github/workflows/ci.yml", "jobs:\n  j:\n    steps:\n      - uses: actions/checkout@v4 # v4.1.1\n");
  Value off = named(discover("{digest: false}"), "actions/checkout");
  EXPECT_EQ(off["conditions"]["release"]["spec"]["tag"], "v4") << "without digests the comment plays no part";
  EXPECT_EQ(keys(off["sources"]), (std::vector<std::string>{"release", "tag", "branch"}));
  EXPECT_EQ(off["targets"]["tag"]["sourceid"], "tag");
  EXPECT_FALSE(off["targets"]["tag"]["spec"].contains("comment"));
  EXPECT_EQ(off["targets"]["tag"]["name"],
            "deps(github): bump Action tag for actions/checkout from v4 to {{ source \"tag\" }}");
}

TEST_F(GitHubActionCrawler, ReferencesThatGiveNothingOrBranches) {
  write(".github/workflows/ci.yml",
        "jobs:\n  j:\n    steps:\n      - uses: a/main@main\n      - uses: a/master@master\n"
        "      - uses: a/latest@latest\n      - uses: a/none\n");
  EXPECT_TRUE(discover("{digest: false}").empty());

  write(".github/workflows/ci.yml", "jobs:\n  j:\n    steps:\n      - uses: a/main@main\n      - uses: a/rel@release-1.x\n");
  auto manifests = discover();
  ASSERT_EQ(manifests.size(), 2u);
  Value main = named(manifests, "a/main");
  EXPECT_EQ(main["sources"]["branch"]["spec"]["versionfilter"], Value::parse(R"({"kind": "regex", "pattern": "^\\Qmain\\E$"})"));
  EXPECT_EQ(main["sources"]["release"]["spec"]["versionfilter"], Value::parse(R"({"kind": "latest"})"));
  EXPECT_FALSE(main["sources"]["tag"]["spec"].contains("lsremote")) << "kind latest reads the tags of a clone";
  Value rel = named(manifests, "a/rel");
  EXPECT_EQ(rel["sources"]["branch"]["spec"]["versionfilter"]["pattern"], "^\\Qrelease-1.x\\E$");
}

TEST_F(GitHubActionCrawler, FiltersAndAge) {
  write(".github/workflows/ci.yml", "jobs:\n  j:\n    steps:\n      - uses: a/b@v1.2.3\n");
  Value aged = named(discover("{age: {minimum: 3d}}"), "a/b");
  EXPECT_EQ(aged["sources"]["release"]["spec"]["versionfilter"]["pattern"], ">=1.2.3");
  EXPECT_EQ(aged["sources"]["release"]["spec"]["age"], Value::parse(R"({"minimum": "3d"})"));
  EXPECT_FALSE(aged["sources"]["tag"]["spec"].contains("lsremote")) << "lsremote refuses an age window";
  Value down = named(discover("{age: {minimum: 3d, allowdowngrade: true}}"), "a/b");
  EXPECT_EQ(down["sources"]["release"]["spec"]["versionfilter"]["pattern"], "*");

  Value given = named(discover("{versionfilter: {kind: regex/semver, pattern: minor, regex: 'v(.*)'}}"), "a/b");
  EXPECT_EQ(given["sources"]["tag"]["spec"]["versionfilter"],
            Value::parse(R"j({"kind": "regex/semver", "pattern": "minor", "regex": "v(.*)"})j"));

  auto bad = GitHubAction::New(options("{age: {minimum: soon}}"), dir.path(), "", "");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(contains(bad.error().message(), "invalid age spec: ")) << bad.error().message();
  auto rule = GitHubAction::New(options("{only: [{}]}"), dir.path(), "", "");
  ASSERT_FALSE(rule);
  EXPECT_EQ(rule.error().message(), "invalid only spec: rule 1 has no valid fields (path or actions must be specified)");
}

TEST_F(GitHubActionCrawler, Rules) {
  write(".github/workflows/ci.yml",
        "jobs:\n  j:\n    steps:\n      - uses: docker://alpine:3.19\n      - uses: actions/checkout@v4\n"
        "      - uses: actions/setup-go@v5.1.0\n");
  EXPECT_EQ(discover("{ignore: [{actions: {'docker://alpine:3.19': ''}}]}").size(), 2u);
  EXPECT_EQ(discover("{ignore: [{actions: {'alpine': ''}}, {actions: {'alpine:3.19': ''}}]}").size(), 3u);
  auto only = discover("{only: [{actions: {'actions/setup-go': '>=5'}}]}");
  ASSERT_EQ(only.size(), 1u);
  EXPECT_TRUE(contains(only[0], "actions/setup-go"));
  EXPECT_TRUE(discover("{ignore: [{path: '.github/workflows/*'}]}").empty());
}

TEST_F(GitHubActionCrawler, ForgesOfActionHosts) {
  write(".github/workflows/ci.yml",
        "jobs:\n  j:\n    steps:\n      - uses: https://codeberg.org/o/r@v1\n"
        "      - uses: http://127.0.0.1:3000/o/r/sub@v1.0.0\n      - uses: https://ghe.example.com/o/r@v1\n");
  env.set("KORVATINE_GITEA_TOKEN", "gt");
  auto manifests = discover("{credentials: {127.0.0.1: {kind: forgejo, token: forgejo-token}}}");
  ASSERT_EQ(manifests.size(), 2u) << "a host nobody named gives nothing";
  Value codeberg = named(manifests, "codeberg");
  EXPECT_EQ(codeberg["name"], "deps: bump https://codeberg.org/o/r Gitea workflow");
  EXPECT_EQ(codeberg["sources"]["release"]["kind"], "gitea/release");
  EXPECT_EQ(codeberg["sources"]["release_digest"]["kind"], "gittag");
  EXPECT_EQ(codeberg["sources"]["tag"]["spec"]["username"], "oauth2");
  EXPECT_EQ(codeberg["sources"]["tag"]["spec"]["password"], "gt");
  EXPECT_FALSE(codeberg["conditions"]["release"]["spec"].contains("typefilter"));
  Value local = named(manifests, "127.0.0.1");
  EXPECT_EQ(local["targets"]["release"]["transformers"][0]["addprefix"], "http://127.0.0.1:3000/o/r/sub@");
  EXPECT_EQ(local["targets"]["release"]["name"],
            "deps(gitea): bump http://127.0.0.1:3000/o/r/sub from v1.0.0 to {{ source \"release_digest\" }} "
            "(Pinned from {{ source \"release\" }})");
  EXPECT_EQ(local["sources"]["tag"]["spec"]["url"], "http://127.0.0.1:3000/o/r.git");
  EXPECT_EQ(local["sources"]["release"]["spec"]["token"], "forgejo-token");
  EXPECT_TRUE(contains(take(), "ghe.example.com"));
}

TEST_F(GitHubActionCrawler, LockedWorkflow) {
  const std::string sha = std::string(40, 'b');
  write(".github/workflows/o'k.yml", "jobs:\n  j:\n    steps:\n      - uses: actions/checkout@" + sha +
                                          " # v4.1.1\n      - uses: https://codeberg.org/o/r@v1\n"
                                          "      - uses: actions/cache@v4\n      - uses: docker://alpine:3.19\n");
  write(".github/workflows/actions.lock", "workflows:\n  ./.github/workflows/o'k.yml: []\n");
  env.set("KORVATINE_GITHUB_TOKEN", "ghp_secret");
  auto manifests = discover();
  const std::string log = take();
  ASSERT_EQ(manifests.size(), 3u) << log;
  EXPECT_TRUE(contains(log, "skipping action \"https://codeberg.org/o/r\" of \".github/workflows/o'k.yml\": the "
                            "workflow is locked in \".github/workflows/actions.lock\" and \"gh actions-lock\" can't "
                            "lock it"))
      << log;
  Value pinned = named(manifests, "actions/checkout");
  const Value& lock = pinned["targets"]["lock"];
  EXPECT_EQ(lock["kind"], "shell");
  EXPECT_EQ(lock["name"], "deps(github): update .github/workflows/actions.lock for .github/workflows/o'k.yml");
  EXPECT_EQ(lock["spec"]["command"],
            "if [ \"$DRY_RUN\" != \"true\" ]; then gh actions-lock '.github/workflows/o'\\''k.yml'; fi");
  EXPECT_EQ(lock["spec"]["changedif"], Value::parse(R"({"kind": "file/checksum",
                                                       "spec": {"files": [".github/workflows/actions.lock"]}})"));
  EXPECT_EQ(lock["dependsonchange"], true);
  EXPECT_EQ(lock["dependson"], Value::parse(R"(["target#release:or", "target#tag:or", "target#branch:or"])"));
  EXPECT_FALSE(contains(lock.dump(), "ghp_secret")) << "the lock token never stands in the lock target";
  EXPECT_FALSE(lock["spec"]["environments"].empty());
  // Without a version comment and without `digest`, a locked reference is not pinned.
  Value cache = named(manifests, "actions/cache");
  EXPECT_FALSE(cache["sources"].contains("tag_digest"));
  EXPECT_TRUE(cache["targets"].contains("lock"));
}

TEST_F(GitHubActionCrawler, LockedWorkflowWithoutGh) {
  gh->answer = [](const process::Command&) -> Result<process::Outcome> {
    process::Outcome o;
    o.exitCode = 1;
    return o;
  };
  write(".github/workflows/ci.yml", "jobs:\n  j:\n    steps:\n      - uses: actions/cache@v4\n"
                                    "      - uses: docker://alpine:3.19\n");
  write(".github/workflows/actions.lock", "workflows:\n  .github/workflows/ci.yml: []\n");
  auto manifests = discover();
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_TRUE(contains(manifests[0], "Docker image"));
  EXPECT_TRUE(contains(take(), "\"gh actions-lock\" can't update it"));
}

TEST_F(GitHubActionCrawler, CrawledValuesStayInsideTheirScalars) {
  write(".github/workflows/a'{{b}}.yml",
        "jobs:\n  \"j'.x\":\n    container: \"alp'ine\\n---\\nname: x:1.0\"\n    steps:\n"
        "      - uses: \"o/r'{{ x }}@v1\\nkey: 1\"\n");
  write(".github/workflows/actions.lock", "workflows:\n  \".github/workflows/a'{{b}}.yml\": []\n");
  env.set("KORVATINE_GITHUB_TOKEN", "ghp_crawled_values");
  auto manifests = discover("{}", "", "pr");
  ASSERT_EQ(manifests.size(), 2u) << take();
  for (const auto& text : manifests) {
    Value m = decode(text);
    for (const auto& [key, _] : m.items())
      EXPECT_TRUE(key == "name" || key == "actions" || key == "sources" || key == "conditions" || key == "targets")
          << key << "\n" << text;
  }
  Value action = named(manifests, "GitHub workflow");
  EXPECT_EQ(action["targets"]["tag"]["spec"]["key"], "$.jobs.'j\\'.x'.steps[0].uses");
  EXPECT_EQ(action["conditions"]["tag"]["spec"]["tag"], "v1\nkey: 1");
  // The lock target's name and command went through yamlquote; braces are
  // written so that the manifest's own rendering gives them back.
  EXPECT_TRUE(contains(action["targets"]["lock"]["name"].get<std::string>(), "a'{{ \"{{\" }}b{{ \"}}\" }}.yml"))
      << action["targets"]["lock"]["name"];
  Value image = named(manifests, "Docker image");
  EXPECT_EQ(image["sources"]["digest"]["spec"]["image"], "alp'ine\n---\nname: x");
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::githubaction
