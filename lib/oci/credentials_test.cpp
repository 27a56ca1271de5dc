/*
 * Runs the credential stores against files in a temporary directory and a shell script standing in
 * as helper program. SetUp writes the script and puts its directory first on PATH, and TearDown
 * undoes both. store() writes a config.json and loads it with lookups confined to that directory.
 * The script logs each host it is asked for, and FixedStore counts its calls, so tests can check
 * who was asked as well as what came back.
 */
#include "lib/oci/credentials.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace korvatine::oci {
namespace {

namespace stdfs = std::filesystem;

class OciCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (stdfs::temp_directory_path() / "oci-cred-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the path is taken over only after the call.
    ASSERT_TRUE(::mkdtemp(t.data()));
    dir = t;
    stdfs::create_directories(dir + "/bin");
    // The helper answers for "helped.test" and knows nothing else.
    write(dir + "/bin/docker-credential-test",
          "#!/bin/sh\nread host\necho \"$host\" >> \"" + dir + "/asked\"\n"
          "case \"$1:$host\" in\n"
          "  get:helped.test) echo '{\"ServerURL\":\"helped.test\",\"Username\":\"helper-user\",\"Secret\":\"helper-pass\"}' ;;\n"
          "  get:token.test) echo '{\"Username\":\"<token>\",\"Secret\":\"identity\"}' ;;\n"
          "  get:broken.test) echo 'keychain locked' >&2; exit 1 ;;\n"
          "  *) echo 'credentials not found in native keychain'; exit 1 ;;\n"
          "esac\n");
    ::chmod((dir + "/bin/docker-credential-test").c_str(), 0755);
    // The process PATH has to change because store() leaves HelperEnv empty, and the helper then
    // gets a copy of the process environment. The old value is kept behind the new directory so
    // the script's interpreter and tools are still found.
    const char* p = std::getenv("PATH");
    oldPath = p ? p : "";
    ::setenv("PATH", (dir + "/bin:" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath.c_str(), 1);
    stdfs::remove_all(dir);
  }
  // The temporary stream closes at the end of the statement, so the content is on disk before
  // anything reads or runs the file.
  static void write(const std::string& path, const std::string& content) { std::ofstream(path) << content; }
  Result<std::shared_ptr<DockerStore>> store(const std::string& config) {
    write(dir + "/config.json", config);
    DockerConfigOptions o;
    // The store keeps this function in its options and calls it during Get, so it must not be used
    // after the fixture is gone.
    o.Getenv = [this](const std::string& name) -> std::string {
      if (name == "DOCKER_CONFIG") return dir;
      // Only the test directory is visible here, so a credential helper installed on the machine
      // cannot be detected and change a result.
      if (name == "PATH") return dir + "/bin";
      return "";
    };
    return DockerStore::New(o);
  }
  std::string dir, oldPath;
};

TEST_F(OciCredentials, ReadsAuthsHelpersAndStores) {
  auto s = store(R"({
    "auths": {
      "https://plain.test/v1/": {"auth": "dXNlcjpwYTpzcw=="},
      "split.test": {"username": "u2", "password": "p2"},
      "https://index.docker.io/v1/": {"auth": "aHViOmh1YnBhc3M="},
      "ident.test": {"identitytoken": "refresh-me"}
    },
    "credHelpers": {"helped.test": "test", "token.test": "test", "broken.test": "test"}
  })");
  ASSERT_TRUE(s) << s.error().message();
  // Hosts are asked for by plain name although the file spells some as addresses, which checks the
  // normalised keys. The host unknown.test expects four empty fields' worth of anonymity, not an
  // error.
  struct Case {
    std::string host, user, password, refresh;
  } cases[] = {
      {"plain.test", "user", "pa:ss", ""},
      {"split.test", "u2", "p2", ""},
      {"docker.io", "hub", "hubpass", ""},
      {"ident.test", "", "", "refresh-me"},
      {"helped.test", "helper-user", "helper-pass", ""},
      {"token.test", "", "", "identity"},
      {"unknown.test", "", "", ""},
  };
  for (const auto& c : cases) {
    auto got = (*s)->Get(c.host);
    ASSERT_TRUE(got) << c.host << ": " << got.error().message();
    EXPECT_EQ(got->Username, c.user) << c.host;
    EXPECT_EQ(got->Password, c.password) << c.host;
    EXPECT_EQ(got->RefreshToken, c.refresh) << c.host;
  }
  // The script exits with 1 but without the not-found phrase, so this must be an error that
  // carries its standard error text.
  auto broken = (*s)->Get("broken.test");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("keychain locked"), std::string::npos);
}

TEST_F(OciCredentials, CredsStoreServesEveryRegistry) {
  // The script knows nothing of plain.test, which makes the second lookup fall through to the
  // inline entry.
  auto s = store(R"({"credsStore": "test", "auths": {"plain.test": {"auth": "dXNlcjpwYXNz"}}})");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->Get("helped.test")->Username, "helper-user");
  // Nothing in the store: the file's own entry still counts.
  EXPECT_EQ((*s)->Get("plain.test")->Username, "user");
  std::ifstream asked(dir + "/asked");
  std::string first;
  std::getline(asked, first);
  // The log shows that the host reached the helper on standard input exactly as it was asked for.
  EXPECT_EQ(first, "helped.test");
}

TEST_F(OciCredentials, MissingFileIsEmptyAndBrokenFileFails) {
  DockerConfigOptions o;
  // PATH reads as "" here too, so no helper is detected and the answer is anonymous.
  o.Getenv = [this](const std::string& name) -> std::string { return name == "DOCKER_CONFIG" ? dir + "/none" : ""; };
  auto s = DockerStore::New(o);
  ASSERT_TRUE(s);
  EXPECT_TRUE((*s)->Get("any.test")->empty());
  EXPECT_FALSE(store("{not json"));
  EXPECT_FALSE(store(R"({"auths": {"x.test": {"auth": "bm9jb2xvbg=="}}})"));  // "nocolon"
}

// A store with a fixed answer, counting the questions.
class FixedStore : public CredentialStore {
 public:
  explicit FixedStore(Result<Credential> answer) : answer_(std::move(answer)) {}
  Result<Credential> Get(const std::string&) override {
    ++asked;
    return answer_;
  }
  int asked = 0;

 private:
  Result<Credential> answer_;
};

TEST_F(OciCredentials, ChainTakesTheFirstAnswerAndStopsAtAnError) {
  auto anonymous = std::make_shared<FixedStore>(Credential{});
  auto alice = std::make_shared<FixedStore>(Credential{.Username = "alice", .Password = "pw"});
  auto broken = std::make_shared<FixedStore>(fail("keychain locked"));
  ChainStore chain({anonymous, alice, broken});
  EXPECT_EQ(chain.Get("r.test")->Username, "alice");
  // alice answered first, so the error behind it is not reached.
  EXPECT_EQ(broken->asked, 0);
  ChainStore failing({anonymous, broken, alice});
  auto got = failing.Get("r.test");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "keychain locked");
  // The single call came from the first chain; the second stopped at broken before reaching alice.
  EXPECT_EQ(alice->asked, 1);
  EXPECT_TRUE(ChainStore({anonymous}).Get("r.test")->empty());
}

TEST_F(OciCredentials, LazyStoreReadsTheFileWhenFirstAsked) {
  DockerConfigOptions o;
  o.ConfigPath = dir + "/late.json";
  LazyDockerStore lazy(o);
  // Written after the store was made: still read.
  write(dir + "/late.json", R"({"auths": {"plain.test": {"auth": "dXNlcjpwYXNz"}}})");
  EXPECT_EQ(lazy.Get("plain.test")->Username, "user");
  // A second read would fail on this text, so the unchanged answer shows that the loaded store was
  // kept.
  write(dir + "/late.json", "{not json");
  EXPECT_EQ(lazy.Get("plain.test")->Username, "user");
}

}  // namespace
}  // namespace korvatine::oci
