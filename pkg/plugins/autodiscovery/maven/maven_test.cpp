#include "pkg/plugins/autodiscovery/maven/maven.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/fs/testing.hpp"
#include "lib/testservers/env.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::plugins::autodiscovery::maven {
namespace {

using testservers::ScopedEnv;

using fs::testing::writeFile;

Value yamlValue(const std::string& text) {
  std::map<std::string, std::string> texts;
  auto docs = yaml::Parse(text);
  EXPECT_TRUE(docs) << text;
  if (!docs || docs->empty()) return Value();
  auto v = yaml::ToValue((*docs)[0].root, texts);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

std::string pom(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n" + body + "</project>\n";
}

std::string dep(const std::string& group, const std::string& artifact, const std::string& version,
                const std::string& extra = "") {
  std::string v = version.empty() ? "" : "<version>" + version + "</version>";
  return "<dependency><groupId>" + group + "</groupId><artifactId>" + artifact + "</artifactId>" + v + extra +
         "</dependency>\n";
}

class MavenCrawlerTest : public core::log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    // No user settings unless a test writes them.
    home = std::make_unique<ScopedEnv>("HOME", outside.path());
    mavenHome = std::make_unique<ScopedEnv>("MAVEN_HOME", "");
    m2Home = std::make_unique<ScopedEnv>("M2_HOME", "");
  }
  std::string at(const std::string& rel) const { return dir.path() + "/" + rel; }
  std::vector<Value> discover(const std::string& optionsYAML = "{}", const std::string& scm = "",
                              const std::string& action = "") {
    auto m = Maven::New(yamlValue(optionsYAML), dir.path(), scm, action);
    EXPECT_TRUE(m) << m.error().message();
    if (!m) return {};
    auto found = (*m)->DiscoverManifests();
    EXPECT_TRUE(found) << found.error().message();
    std::vector<Value> out;
    for (const auto& text : *found) out.push_back(yamlValue(text));
    return out;
  }
  fs::testing::TempDir dir, outside;
  std::unique_ptr<ScopedEnv> home, mavenHome, m2Home;
};

TEST_F(MavenCrawlerTest, OneManifestPerPinnedDependencyAtItsPosition) {
  writeFile(at("pom.xml"), pom("<dependencies>\n" + dep("g", "a1", "1.0") + dep("g", "a2", "") + dep("g", "a3", "1.1") +
                           "</dependencies>\n"));
  auto m = discover("{}", "repo", "pr");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0]["name"], "Bump Maven dependency g/a1");
  const Value& third = m[1];
  EXPECT_EQ(third["name"], "Bump Maven dependency g/a3");
  EXPECT_EQ(third["actions"]["pr"]["title"], "deps(maven): update \"g/a3\" to {{ source \"g/a3\" }}");
  const Value& source = third["sources"]["g/a3"];
  EXPECT_EQ(source["kind"], "maven");
  EXPECT_FALSE(source.contains("scmid"));
  EXPECT_EQ(source["spec"]["versionfilter"], Value::parse(R"({"kind":"latest","pattern":"latest"})"));
  EXPECT_FALSE(source["spec"].contains("age"));
  EXPECT_FALSE(source["spec"].contains("repositories"));
  EXPECT_EQ(third["conditions"].size(), 2u) << "no age guard";
  EXPECT_EQ(third["conditions"]["artifactid"]["spec"]["path"], "/project/dependencies/dependency[3]/artifactId");
  EXPECT_EQ(third["conditions"]["groupid"]["spec"]["path"], "/project/dependencies/dependency[3]/groupId");
  EXPECT_EQ(third["conditions"]["groupid"]["scmid"], "repo");
  const Value& target = third["targets"]["g/a3"];
  EXPECT_EQ(target["kind"], "xml");
  EXPECT_EQ(target["spec"]["path"], "/project/dependencies/dependency[3]/version");
  EXPECT_EQ(target["spec"]["file"], "pom.xml");
  EXPECT_EQ(target["sourceid"], "g/a3");

  auto bare = discover();
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_FALSE(bare[0].contains("actions"));
  EXPECT_FALSE(bare[0]["targets"]["g/a1"].contains("scmid"));
}

TEST_F(MavenCrawlerTest, PassesComeInOrderAcrossFiles) {
  const std::string body = "<parent><groupId>p</groupId><artifactId>parent</artifactId><version>3</version></parent>\n"
                           "<dependencies>" + dep("g", "d", "1") + "</dependencies>\n"
                           "<dependencyManagement><dependencies>" + dep("g", "m", "2") +
                           "</dependencies></dependencyManagement>\n";
  writeFile(at("a/pom.xml"), pom(body));
  writeFile(at(".hidden/pom.xml"), pom(body));
  auto m = discover();
  std::vector<std::string> names;
  for (const auto& v : m) names.push_back(v["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"Bump Maven dependency g/d", "Bump Maven dependency g/d",
                                             "Bump Maven dependencyManagement g/m",
                                             "Bump Maven dependencyManagement g/m", "Bump Maven parent Pom p/parent",
                                             "Bump Maven parent Pom p/parent"}));
  EXPECT_EQ(m[0]["targets"]["g/d"]["spec"]["file"], ".hidden/pom.xml");
  EXPECT_EQ(m[2]["targets"]["g/m"]["spec"]["path"], "/project/dependencyManagement/dependencies/dependency[1]/version");
  EXPECT_EQ(m[4]["targets"]["p/parent"]["spec"]["path"], "/project/parent/version");
  EXPECT_EQ(m[4]["conditions"]["groupid"]["name"], "Ensure parent pom.xml groupId \"p\" is specified");
}

TEST_F(MavenCrawlerTest, PropertiesRangesAndBOMs) {
  writeFile(at("pom.xml"),
        pom("<properties><lib.version>1.2.3</lib.version></properties>\n<dependencies>" +
            dep("g", "a1", "${lib.version}") + dep("g", "r1", "[1.0,2.0)") + dep("g", "r2", "1.0,1.1") +
            dep("g", "u", "${undefined}") + "</dependencies>\n<dependencyManagement><dependencies>" +
            dep("g", "bom", "4.0", "<type>pom</type><scope>import</scope>") +
            "</dependencies></dependencyManagement>\n"));
  auto routine = discover();
  ASSERT_EQ(routine.size(), 1u) << "only the BOM, updated like any managed dependency";
  EXPECT_EQ(routine[0]["name"], "Bump Maven dependencyManagement g/bom");
  std::string logged = take();
  EXPECT_NE(logged.find("Skipping dependency \"a1\" in \"pom.xml\" as it relies on property \"${lib.version}\""),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("as it relies on the version range \"[1.0,2.0)\""), std::string::npos);
  EXPECT_NE(logged.find("as it relies on the version range \"1.0,1.1\""), std::string::npos);

  auto security = discover("vulnerability: {minseverity: HIGH}");
  ASSERT_EQ(security.size(), 1u);
  const Value& m = security[0];
  EXPECT_EQ(m["sources"]["g/a1"]["kind"], "vulnerability/osv");
  EXPECT_EQ(m["sources"]["g/a1"]["spec"], Value::parse(R"({"ecosystem":"Maven","name":"g:a1","version":"1.2.3",
                                                            "minseverity":"HIGH"})"));
  EXPECT_EQ(m["targets"]["g/a1"]["spec"]["path"], "/project/properties/lib.version");
  EXPECT_EQ(m["conditions"]["currentversion"]["spec"]["value"], "1.2.3");
  EXPECT_EQ(m["conditions"]["vulnerable"]["failwhen"], true);
  logged = take();
  EXPECT_NE(logged.find("Skipping dependency \"u\" in \"pom.xml\" as its vulnerabilities can't be checked: property "
                        "\"${undefined}\" isn't defined in this pom.xml"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("Skipping BOM \"bom\" in \"pom.xml\" as OSV doesn't know about the versions it manages"),
            std::string::npos);
}

TEST_F(MavenCrawlerTest, VersionFilterAgeAndTheAgeGuard) {
  writeFile(at("pom.xml"), pom("<dependencies>" + dep("g", "a", "1.2.3") + dep("g", "s", "2.0-SNAPSHOT") +
                           dep("g", "o", "2.0") + "</dependencies>\n"));
  auto semver = discover("versionfilter: {kind: semver, pattern: minor}");
  ASSERT_EQ(semver.size(), 3u);
  EXPECT_EQ(semver[0]["sources"]["g/a"]["spec"]["versionfilter"]["pattern"], "1.x");

  auto aged = discover("age: {minimum: 7d}");
  ASSERT_EQ(aged.size(), 3u);
  EXPECT_EQ(aged[0]["sources"]["g/a"]["spec"]["age"], Value::parse(R"({"minimum":"7d"})"));
  const Value& guard = aged[2]["conditions"]["currentversionage"];
  EXPECT_EQ(guard["name"], "Test if Maven artifact \"g/o\" version 2.0 is older than 7d");
  EXPECT_EQ(guard["spec"]["age"], Value::parse(R"({"maximum":"7d"})"));
  EXPECT_EQ(guard["spec"]["version"], "2.0");
  EXPECT_EQ(guard["failwhen"], true);
  EXPECT_FALSE(aged[1]["conditions"].contains("currentversionage")) << "snapshots have no guard";
  EXPECT_FALSE(discover("age: {minimum: 7d, allowdowngrade: true}")[2]["conditions"].contains("currentversionage"));
  EXPECT_FALSE(discover("versionfilter: {kind: semver}\nage: {minimum: 7d}")[0]["conditions"].contains(
      "currentversionage"));
}

TEST_F(MavenCrawlerTest, RulesAndEscaping) {
  writeFile(at("pom.xml"), pom("<dependencies>" + dep("com.google", "guava", "31.1") + dep("com.google", "old", "29.0") +
                           dep("org.x", "it's", "1.0") + "</dependencies>\n"));
  auto only = discover("only: [{groupids: [com.google]}]");
  ASSERT_EQ(only.size(), 2u);
  EXPECT_NE(take().find("Ignoring package org.x.it's from \"pom.xml\", as not matching only rule(s)"),
            std::string::npos);
  auto constrained = discover("only: [{artifactids: {guava: '>=30', old: '>=30'}}]");
  ASSERT_EQ(constrained.size(), 1u);
  EXPECT_EQ(constrained[0]["name"], "Bump Maven dependency com.google/guava");

  auto quoted = discover("ignore: [{groupids: [com.google]}]");
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_EQ(quoted[0]["sources"]["org.x/it's"]["spec"]["artifactid"], "it's");
}

TEST_F(MavenCrawlerTest, ConstructionFailures) {
  struct Case {
    const char* options;
    const char* want;
  };
  const std::vector<Case> cases{
      {"ignore: [{}]", "invalid ignore spec: rule 1 has no valid fields (path, groupids, or artifactids must be specified)"},
      {"only: [{path: a}, {groupids: []}]",
       "invalid only spec: rule 2 has no valid fields (path, groupids, or artifactids must be specified)"},
      {"vulnerability: {}\nage: {allowdowngrade: false}",
       "age can't be combined with vulnerability, use a separate manifest for routine updates"},
      {"vulnerability: {}\nversionfilter: {kind: semver}",
       "versionfilter can't be combined with vulnerability, the version is the lowest one without known "
       "vulnerabilities"},
      {"age: {minimum: soon}", "wrong age spec: "},
  };
  for (const auto& c : cases) {
    auto m = Maven::New(yamlValue(c.options), dir.path(), "", "");
    ASSERT_FALSE(m) << c.options;
    EXPECT_EQ(m.error().message().rfind(c.want, 0), 0u) << m.error().message();
  }
  auto empty = Maven::New(Value(), "", "", "");
  ASSERT_TRUE(empty) << "no directory is only logged";
  EXPECT_FALSE((*empty)->DiscoverManifests());
}

// ------------------------------------------------------------ settings

constexpr const char* kSettings = R"(<settings>
  <mirrors>
    <mirror><id>m1</id><url>https://mirror.example/m1</url><mirrorOf>t</mirrorOf></mirror>
  </mirrors>
  <servers>
    <server><id>m1</id><username>u</username><password>p@ss</password></server>
    <server><id>env</id><username>${env.MAVEN_TEST_USER}</username><password></password></server>
  </servers>
  <profiles>
    <profile><id>on</id><repositories><repository><id>corp</id><url>http://corp.example/r</url></repository></repositories></profile>
    <profile><id>off</id><repositories><repository><id>x</id><url>https://x.example</url></repository></repositories></profile>
  </profiles>
  <activeProfiles><activeProfile>on</activeProfile></activeProfiles>
</settings>)";

TEST(MavenSettings, MirrorMatching) {
  auto mirrorOf = [](const std::string& of, const std::string& id, const std::string& address) {
    Settings s;
    s.Mirrors.push_back({"m", "", "https://m", of});
    return std::get<2>(s.getMatchingMirrorOf(id, address));
  };
  EXPECT_TRUE(mirrorOf("*,!repo1", "repo1", "https://r"));
  EXPECT_FALSE(mirrorOf("repo1,!repo1", "repo1", "https://r"));
  EXPECT_TRUE(mirrorOf("a,repo1", "repo1", "https://r"));
  EXPECT_FALSE(mirrorOf("external:*", "r", "http://localhost:8080/r"));
  EXPECT_FALSE(mirrorOf("external:*", "r", "file:/srv/r"));
  EXPECT_TRUE(mirrorOf("external:*,r", "r", "file:/srv/r")) << "the next entries are still read";
  EXPECT_TRUE(mirrorOf("external:*", "r", "https://r"));
  EXPECT_TRUE(mirrorOf("external:http:*", "r", "http://r"));
  EXPECT_FALSE(mirrorOf("external:http:*", "r", "https://r"));
  EXPECT_FALSE(mirrorOf("external:http:*", "r", "http://localhost/r"));
}

TEST_F(MavenCrawlerTest, CredentialsGoOnlyIntoHttpsAddressesEncoded) {
  Settings s;
  s.Servers = {{"a", "u", "p@ss"}, {"b", "me", ""}, {"c", "", "x"}};
  struct Case {
    std::string url, id, want;
    bool found;
  };
  const std::vector<Case> cases{
      {"https://r.example/m2", "a", "https://u:p%40ss@r.example/m2", true},
      {"http://127.0.0.1:8080/m2", "a", "http://u:p%40ss@127.0.0.1:8080/m2", true},
      {"http://localhost/m2", "b", "http://me:@localhost/m2", true},
      {"http://r.example/m2", "a", "http://r.example/m2", true},
      {"r.example/m2", "a", "r.example/m2", true},
      {"file:/srv/m2", "a", "file:/srv/m2", true},
      {"https://r.example", "c", "https://r.example", false},
      {"https://r.example", "none", "https://r.example", false},
  };
  for (const auto& c : cases) {
    auto [got, found] = addServerCredentials(s, c.url, c.id);
    EXPECT_EQ(got, c.want) << c.url;
    EXPECT_EQ(found, c.found) << c.url;
  }
  std::string logged = take();
  EXPECT_NE(logged.find("Skipping credentials for \"http://r.example/m2\": they are only sent over https"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("p@ss"), std::string::npos);
}

TEST_F(MavenCrawlerTest, RepositoriesFollowTheUserSettings) {
  const std::string pomText = pom("<repositories><repository><id>corp</id><url>https://corp.example/r</url>"
                                  "</repository><repository><id>t</id><url>https://{{x}}</url></repository>"
                                  "</repositories>\n");
  writeFile(at("pom.xml"), pomText);
  auto doc = xml::Read(pomText).value();

  // No settings anywhere: the declared addresses.
  EXPECT_EQ(getMavenRepositoriesURL(at("pom.xml"), doc, dir.path()), (std::vector<std::string>{"https://corp.example/r"}));
  EXPECT_NE(take().find("Ignoring a Maven repository of"), std::string::npos);

  ScopedEnv user("MAVEN_TEST_USER", "envuser");
  writeFile(outside.path() + "/.m2/settings.xml", kSettings);
  // The active profile's repository joins; mirror m1 serves repository t.
  auto urls = getMavenRepositoriesURL(at("pom.xml"), doc, dir.path());
  EXPECT_EQ(urls, (std::vector<std::string>{"https://corp.example/r", "https://u:p%40ss@mirror.example/m1",
                                            "http://corp.example/r"}));

  // A settings file in the crawled tree is never read.
  ScopedEnv inTree("MAVEN_HOME", dir.path());
  writeFile(at("conf/settings.xml"), kSettings);
  EXPECT_EQ(getSettingsXMLPath(dir.path()), (std::vector<std::string>{outside.path() + "/.m2/settings.xml"}));
  EXPECT_NE(take().find("is not trusted"), std::string::npos);
  // Nor one beside the POM.
  writeFile(at("settings.xml"), kSettings);
  EXPECT_EQ(getSettingsXMLPath(dir.path()).size(), 1u);
}

TEST_F(MavenCrawlerTest, CentralOnlyWithCredentials) {
  const std::string pomText = pom("");
  auto doc = xml::Read(pomText).value();
  writeFile(outside.path() + "/.m2/settings.xml", "<settings><servers><server><id>central</id><username>c</username>"
                                              "<password>s</password></server></servers></settings>");
  EXPECT_EQ(getMavenRepositoriesURL("pom.xml", doc, dir.path()),
            (std::vector<std::string>{"https://c:s@repo.maven.apache.org/maven2"}));
  writeFile(outside.path() + "/.m2/settings.xml", "<settings/>");
  EXPECT_TRUE(getMavenRepositoriesURL("pom.xml", doc, dir.path()).empty());
  writeFile(outside.path() + "/.m2/settings.xml", "<settings><mirrors>");
  EXPECT_TRUE(getMavenRepositoriesURL("pom.xml", doc, dir.path()).empty());
  EXPECT_NE(take().find("Failed to unmarshal"), std::string::npos);
}

TEST(MavenSettings, EnvReferencesInCredentials) {
  ScopedEnv user("MAVEN_TEST_USER", "envuser");
  auto s = parseSettingsXML(kSettings).value();
  EXPECT_EQ(s.getMatchingServerCredentials("env"), (std::pair<std::string, std::string>{"envuser", ""}));
  ::unsetenv("MAVEN_TEST_USER");
  EXPECT_EQ(s.getMatchingServerCredentials("env").first, "");
  EXPECT_EQ(s.getRepositoriesFromSettingsXML().size(), 1u);
  EXPECT_FALSE(parseSettingsXML("<other/>"));
}

}  // namespace
}  // namespace korvatine::plugins::autodiscovery::maven
