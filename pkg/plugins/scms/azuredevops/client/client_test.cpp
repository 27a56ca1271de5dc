/*
 * Checks address building, validation and authenticated requests. The address and validation cases
 * need no server; the others start a local one, give its address as the spec's URL and compare
 * what it received, so path, query and Authorization header are checked as sent.
 */
#include "pkg/plugins/scms/azuredevops/client/client.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/hash/hash.hpp"
#include "lib/http/redirectprobe.hpp"
#include "lib/http/testing.hpp"

namespace korvatine::plugins::scms::azuredevops::client {
namespace {

TEST(AzureDevOpsClient, Addresses) {
  EXPECT_EQ(EnsureValidURL(""), "https://dev.azure.com");
  EXPECT_EQ(EnsureValidURL("ado.example///"), "https://ado.example");
  EXPECT_EQ(EnsureValidURL("http://ado.example/"), "http://ado.example");
  EXPECT_EQ(GitURL("", "org", "proj", "repo"), "https://dev.azure.com/org/proj/_git/repo");
  EXPECT_EQ(PullRequestURL("", "org", "proj", "repo", 42), "https://dev.azure.com/org/proj/_git/repo/pullrequest/42");
  // The "/" in "a/b" must stay inside one segment, and the path of the given address, "/tfs", must
  // be kept.
  EXPECT_EQ(GitURL("https://ado.example/tfs/", "org", "my proj", "a/b"),
            "https://ado.example/tfs/org/my%20proj/_git/a%2Fb");
}

TEST(AzureDevOpsClient, ValidateNamesOnlyTheOrganization) {
  Spec s;
  auto st = s.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "wrong azure devops configuration");
  s.Organization = "org";
  // Project and repository are still empty here, which Validate accepts.
  EXPECT_TRUE(s.Validate());
  ASSERT_TRUE(s.Sanitize());
  EXPECT_EQ(s.URL, "https://dev.azure.com");
  EXPECT_FALSE(New(Spec{}));
}

TEST(AzureDevOpsClient, GetRepositoryWithThePersonalAccessToken) {
  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> seen;
  // The pattern takes every GET, so a wrong path shows up in seen rather than as a missing route.
  // The lock is there because the handler runs on a server thread.
  server.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(req.target + " " + req.get_header_value("Authorization"));
    res.set_content(R"({"id":"r-1","name":"repo","defaultBranch":"refs/heads/main","project":{"id":"p-1","name":"proj"}})",
                    "application/json");
  });
  server.Start();
  auto c = New(Spec{"org", server.URL("/"), "proj", "repo", "", "pat"});
  ASSERT_TRUE(c);
  // New has removed the trailing slash from its copy of the spec.
  EXPECT_EQ(c->Spec.URL, server.URL(""));
  auto repo = c->GetRepository({}, "proj", "repo");
  ASSERT_TRUE(repo) << repo.error().message();
  EXPECT_EQ(repo->ID, "r-1");
  EXPECT_EQ(repo->DefaultBranch, "refs/heads/main");
  EXPECT_EQ(repo->ProjectName, "proj");
  // One call makes one request; the check also guards seen[0] below.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "/org/proj/_apis/git/repositories/repo?api-version=7.1 Basic " + hash::Base64Encode(":pat"));
}

TEST(AzureDevOpsClient, TheTokenDoesNotFollowARedirectToAnotherHost) {
  http::testing::RedirectProbe probe;
  auto c = New(Spec{"org", probe.URL("/"), "proj", "repo", "", "pat"});
  ASSERT_TRUE(c);
  (void)c->GetRepository({}, "proj", "repo");
  EXPECT_EQ(probe.AtOrigin(), std::vector<std::string>{"Authorization: Basic " + hash::Base64Encode(":pat")});
  // Shows that the redirect was followed; otherwise an empty Leaked would prove nothing.
  EXPECT_EQ(probe.Landed(), 1);
  EXPECT_TRUE(probe.Leaked().empty()) << probe.Leaked()[0];
}

}  // namespace
}  // namespace korvatine::plugins::scms::azuredevops::client
