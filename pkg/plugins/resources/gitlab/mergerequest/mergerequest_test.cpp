/*
 * Checks the retry decision and the wait of the accept request as plain functions, then runs whole
 * actions against a local HTTP server that plays GitLab. The fixture's handler records each GET
 * and PUT it answers and takes the statuses of merge calls from a queue that a test fills
 * beforehand. The sleep hook is replaced, so repetitions cost no time and leave their waits in a
 * list. The tests compare these records with what the action returned.
 */
#include "pkg/plugins/resources/gitlab/mergerequest/mergerequest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "lib/http/testing.hpp"
#include "pkg/core/log/testing.hpp"
#include "pkg/core/tmp/tmp.hpp"

namespace korvatine::plugins::resources::gitlab::mergerequest {
namespace {

using namespace std::chrono_literals;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The 4xx answers are not one group: 405, 422 and 429 repeat, while 401, 404 and 409 stop. The
// error stays empty in both cases, because a status that came back is left for the caller to
// judge.
TEST(GitlabAcceptRetry, CheckPerStatus) {
  struct Case {
    int status;
    bool retry;
  } cases[] = {{200, false}, {201, false}, {401, false}, {404, false}, {409, false}, {405, true},
               {422, true},  {429, true},  {500, true},  {502, true},  {503, true},  {599, true}};
  for (const auto& c : cases) {
    auto [retry, err] = acceptRetryCheck(http::Context(), c.status, Error());
    EXPECT_EQ(retry, c.retry) << c.status;
    EXPECT_TRUE(err.empty()) << c.status;
  }
  auto [retry, err] = acceptRetryCheck(http::Context(), 0, Error("connection refused"));
  EXPECT_FALSE(retry);
  EXPECT_EQ(err.message(), "connection refused");

  // A 500 alone would be repeated, so this shows that an ended context takes precedence over the
  // status and that its own error is handed back.
  auto [ended, cancel] = http::Context().WithCancel();
  cancel();
  auto [again, why] = acceptRetryCheck(ended, 500, Error());
  EXPECT_FALSE(again);
  EXPECT_TRUE(why.is(http::ErrCanceled));
}

TEST(GitlabAcceptRetry, Waits) {
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  http::Header none;
  EXPECT_EQ(acceptRetryWait(1, 500, none, now, 0.0), 700ms);
  // The wait grows with the repetition: 2400 ms is three times 800 ms, which is 100 ms above the
  // 700 ms that random 0 gives for the first one.
  EXPECT_EQ(acceptRetryWait(3, 405, none, now, 0.5), 2400ms);
  EXPECT_EQ(acceptRetryWait(1, 429, none, now, 0.0), 100ms);
  EXPECT_EQ(acceptRetryWait(3, 429, none, now, 1.0), 700ms);
  http::Header reset;
  reset.Set("Ratelimit-Reset", "1700000005");
  EXPECT_EQ(acceptRetryWait(1, 429, reset, now, 0.0), 5s);
  // The reset time lies 5 s after now and replaces the 100 ms floor; random 0.5 adds 150 ms on
  // top, so the request does not go out before the limit is lifted.
  EXPECT_EQ(acceptRetryWait(2, 429, reset, now, 0.5), 5150ms);
  // This reset time is 1000 s in the past. The wait must fall back to the 100 ms floor and not
  // turn negative.
  reset.Set("Ratelimit-Reset", "1699999000");
  EXPECT_EQ(acceptRetryWait(4, 429, reset, now, 0.0), 100ms);
}

// A GitLab with one open merge request (!1) from "work" into "main".
class GitlabMergeRequestTest : public core::log::CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    saved_ = core::tmp::Directory;
    // The process id keeps test processes that run at the same time out of each other's directory.
    core::tmp::Directory = std::filesystem::temp_directory_path().string() + "/korvatine-mr-test-" +
                           std::to_string(::getpid());
    // The handler runs on the server's threads, hence the lock. The entry format "METHOD path
    // token" matters: the tests search for the spaces in it.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      // httplib hands the path decoded: "grp%2Fapp" arrives as "grp/app".
      requests_.push_back(req.method + " " + req.path + " " + req.get_header_value("Private-Token"));
      bodies_.push_back(req.body);
      if (req.method == "GET" && req.path.ends_with("/merge_requests")) {
        Value mr{{"iid", 1},          {"title", "old"},          {"description", ""},
                 {"state", "opened"}, {"source_branch", "work"}, {"target_branch", "main"},
                 {"source_project_id", 7}, {"target_project_id", 7}, {"web_url", "http://gl/grp/app/-/merge_requests/1"}};
        res.set_content(Value::array({mr}).dump(), "application/json");
        return;
      }
      // Each merge call uses up one queued status. With an empty queue the call gets the default
      // 200, so a test queues just the answers it cares about.
      if (req.path.ends_with("/merge") && !mergeStatuses_.empty()) {
        res.status = mergeStatuses_.front();
        mergeStatuses_.erase(mergeStatuses_.begin());
      }
      res.set_content("{}", "application/json");
    };
    server_.server().Get(".*", handler);
    server_.server().Put(".*", handler);
    server_.Start();
    // Returns at once without an error, so the accept loop goes on immediately and the length of
    // sleeps_ is the number of repetitions.
    acceptRetrySleep = [this](std::chrono::nanoseconds d, const http::Context&) -> Status {
      std::lock_guard<std::mutex> lock(mu_);
      sleeps_.push_back(d);
      return {};
    };
  }
  void TearDown() override {
    // The hook is a global that captured this fixture, so it must be cleared before the fixture is
    // destroyed.
    acceptRetrySleep = nullptr;
    std::error_code ec;
    // The removal has to come before the saved path is restored, or it would delete the directory
    // that was configured before the test.
    std::filesystem::remove_all(core::tmp::Directory, ec);
    core::tmp::Directory = saved_;
    CapturedLogTest::TearDown();
  }
  Value spec(bool automerge) {
    return Value{{"url", server_.URL("")}, {"owner", "grp"},          {"repository", "app"},
                 {"token", "t0k"},         {"sourcebranch", "work"}, {"targetbranch", "main"},
                 {"automerge", automerge}, {"labels", Value::array({"deps", "bot"})}};
  }
  std::vector<std::string> mergeCalls() {
    std::vector<std::string> out;
    // The trailing space ties the match to the end of the path, so "/merge_requests" does not
    // count as a merge call.
    for (const auto& r : requests_)
      if (r.find("/merge ") != std::string::npos) out.push_back(r);
    return out;
  }

  http::testing::TestServer server_;
  std::mutex mu_;
  std::vector<std::string> requests_, bodies_;
  std::vector<int> mergeStatuses_;
  std::vector<std::chrono::nanoseconds> sleeps_;
  std::string saved_;
};

TEST_F(GitlabMergeRequestTest, UpdatesTheOpenRequestAndRepeatsTheAcceptOnlyWhileItMayPass) {
  // Two refusals and then a success give three merge calls with two waits between them.
  mergeStatuses_ = {405, 422, 200};
  auto mr = Gitlab::New(spec(true), nullptr);
  ASSERT_TRUE(mr) << mr.error().message();
  core::reports::Action report;
  report.ID = "p";
  report.Title = "Bump";
  ASSERT_TRUE((*mr)->CreateAction({}, report, false)) << take();
  EXPECT_EQ(report.Title, "old");  // the title before the update
  EXPECT_EQ(report.Link, "http://gl/grp/app/-/merge_requests/1");
  ASSERT_EQ(mergeCalls().size(), 3u);
  EXPECT_EQ(mergeCalls()[0], "PUT /api/v4/projects/grp/app/merge_requests/1/merge t0k");
  EXPECT_EQ(sleeps_.size(), 2u);
  Value update;
  // bodies_ has the same index as requests_ here. The space after "/1" leaves out the calls to
  // "/1/merge", which are PUT requests too.
  for (size_t i = 0; i < requests_.size(); ++i)
    if (requests_[i].starts_with("PUT /api/v4/projects/grp/app/merge_requests/1 ")) update = Value::parse(bodies_[i]);
  EXPECT_EQ(update["title"], "Bump");
  EXPECT_EQ(update["labels"], "deps,bot");
  EXPECT_TRUE(update["assignee_ids"].is_null());
  EXPECT_FALSE(update.contains("squash"));

  // bodies_ is not cleared, so from here its indexes no longer line up with requests_; the
  // remaining checks count calls and do not look at bodies.
  requests_.clear();
  sleeps_.clear();
  mergeStatuses_ = {401};
  auto st = (*mr)->CreateAction({}, report, false);
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message(), "set auto-merge on GitLab mergerequest: 401")) << st.error().message();
  EXPECT_EQ(mergeCalls().size(), 1u);
  EXPECT_TRUE(sleeps_.empty());

  requests_.clear();
  // Seven answers are queued but six are used, one attempt plus five repetitions. The one left
  // over shows that the limit ended the loop and not an empty queue, which would have answered
  // 200.
  mergeStatuses_ = {500, 500, 500, 500, 500, 500, 500};
  st = (*mr)->CreateAction({}, report, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(mergeCalls().size(), 6u);  // five repetitions, then the last answer decides
  EXPECT_EQ(mergeStatuses_.size(), 1u);
}

TEST_F(GitlabMergeRequestTest, TakesTheScmCredentialsOnlyForTheScmServer) {
  auto scmSpec = record::decodeAs<scms::gitlab::Spec>(
      Value{{"url", server_.URL("")}, {"owner", "grp"}, {"repository", "app"}, {"token", "scmtok"}});
  ASSERT_TRUE(scmSpec);
  auto scm = scms::gitlab::Gitlab::New(*scmSpec, "deps");
  ASSERT_TRUE(scm) << scm.error().message();

  // An empty spec takes the server, project, branches and token from the SCM.
  auto same = Gitlab::New(Value::object(), *scm);
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)->SourceBranch, "korvatine_main_deps");
  EXPECT_EQ((*same)->TargetBranch, "main");
  core::reports::Action report;
  ASSERT_TRUE((*same)->CheckActionExist({}, report));
  EXPECT_EQ(requests_.back().substr(requests_.back().rfind(' ') + 1), "scmtok");
  EXPECT_FALSE(contains(take(), "not sending"));

  // The same server under another name is another origin.
  std::string other = server_.URL("");
  // The port stays the same, so the requests still reach this server and the test can see which
  // token they carry.
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  auto elsewhere = Gitlab::New(Value{{"url", other}}, *scm);
  ASSERT_TRUE(elsewhere);
  EXPECT_TRUE(contains(take(), "WARNING: not sending the SCM's credentials to \"localhost:"));
  ASSERT_TRUE((*elsewhere)->CheckActionExist({}, report));
  // A missing header reads as empty text, which leaves the separator as the last character of the
  // entry.
  EXPECT_EQ(requests_.back().back(), ' ');  // no token
}

}  // namespace
}  // namespace korvatine::plugins::resources::gitlab::mergerequest
