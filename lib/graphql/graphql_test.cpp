/*
 * Tests how a tree of C++ structs becomes a GraphQL document and how an answer is stored back into
 * it. The structs describe themselves through fields(), and RepoQuery is the root the tests select
 * from. The first test compares names, selections and documents as plain text. The others run a
 * client against a local HTTP server whose handler records the request body and replies with the
 * status and answer held by the fixture, so a test sets these before it makes the call.
 */
#include "lib/graphql/graphql.hpp"

#include <gtest/gtest.h>

#include "lib/http/curl.hpp"
#include "lib/http/testing.hpp"

namespace korvatine::graphql {
namespace {

// Leaf of the tree. Field names reach the query in lower camel case, so Oid is requested as oid
// and MessageHeadline as messageHeadline.
struct Commit {
  std::string Oid;
  std::string MessageHeadline;
  static const record::Fields<Commit>& fields() {
    // A function-local static is built on the first call and then kept, so the returned reference
    // stays valid. Fields enter the selection in the order listed here.
    static const record::Fields<Commit> f{record::field("Oid", &Commit::Oid),
                                          record::field("MessageHeadline", &Commit::MessageHeadline)};
    return f;
  }
};
struct Target_ {
  Commit Commit_;
  static const record::Fields<Target_>& fields() {
    // The given text replaces the derived name and makes this an inline fragment. A fragment adds
    // no level to the answer: oid sits directly in target, yet is stored in Commit_.
    static const record::Fields<Target_> f{record::field("Commit", &Target_::Commit_).graphql("... on Commit")};
    return f;
  }
};
struct Ref {
  std::string Name;
  Target_ Target;
  static const record::Fields<Ref>& fields() {
    static const record::Fields<Ref> f{record::field("Name", &Ref::Name), record::field("Target", &Ref::Target)};
    return f;
  }
};
struct Repository {
  std::string ID;
  std::string URL;
  std::vector<Ref> Refs;
  // A null in the answer leaves this empty.
  std::optional<Ref> DefaultBranchRef;
  static const record::Fields<Repository>& fields() {
    static const record::Fields<Repository> f{
        record::field("ID", &Repository::ID), record::field("URL", &Repository::URL),
        record::field("Refs", &Repository::Refs).graphql("refs: refs(refPrefix: \"refs/tags/\", first: 2)"),
        record::field("DefaultBranchRef", &Repository::DefaultBranchRef)};
    return f;
  }
};
struct RepoQuery {
  Repository Repo;
  static const record::Fields<RepoQuery>& fields() {
    // The text refers to $owner and $name, which the document declares only when they are among
    // the variables passed to the call.
    static const record::Fields<RepoQuery> f{
        record::field("Repo", &RepoQuery::Repo).graphql("repository(owner: $owner, name: $name)")};
    return f;
  }
};

TEST(GraphQL, NamesAndSelections) {
  EXPECT_EQ(LowerCamel("HeadRefName"), "headRefName");
  EXPECT_EQ(LowerCamel("URL"), "url");
  EXPECT_EQ(LowerCamel("ID"), "id");
  // A leading run of capitals is lowered as one word, except for its last capital when a small
  // letter follows.
  EXPECT_EQ(LowerCamel("URLPath"), "urlPath");
  EXPECT_EQ(LowerCamel("already"), "already");
  std::string sel = Selection(record::shapeOf<RepoQuery>());
  EXPECT_EQ(sel,
            "{repository(owner: $owner, name: $name){id,url,refs: refs(refPrefix: \"refs/tags/\", first: 2)"
            "{name,target{... on Commit{oid,messageHeadline}}},defaultBranchRef{name,target{... on "
            "Commit{oid,messageHeadline}}}}}");
  Variables vars{{"owner", String("o")}, {"name", String("r")}};
  // Declarations come out sorted by variable name and without a separator, although owner was
  // given first. String() brings the type String! along.
  EXPECT_EQ(QueryDocument("{a}", vars), "query($name:String!$owner:String!){a}");
  EXPECT_EQ(QueryDocument("{a}", {}), "{a}");
  EXPECT_EQ(MutationDocument("{a}", {}), "mutation{a}");
  // A Variable built by hand names its GraphQL type itself, since an empty object value does not
  // tell it.
  EXPECT_EQ(MutationDocument("{a}", {{"input", Variable{Value::object(), "CreateRefInput!"}}}),
            "mutation($input:CreateRefInput!){a}");
}

class GraphQLClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads status and answer when a request arrives, not when it is registered, so
    // one test can change them between calls.
    server.server().Post("/graphql", [this](const httplib::Request& req, httplib::Response& res) {
      received = Value::parse(req.body);
      res.status = status;
      res.set_content(answer, "application/json");
    });
    server.Start();
  }
  Client client() {
    return Client(std::make_shared<http::Client>(http::NewCurlTransport()), server.URL("/graphql"));
  }
  http::testing::TestServer server;
  int status = 200;
  std::string answer;
  Value received;
};

TEST_F(GraphQLClientTest, DecodesDataByAliasAndFragment) {
  answer = R"({"data":{"repository":{"id":"R1","url":"https://x","refs":[{"name":"v1","target":{"oid":"abc",
            "messageHeadline":"first"}}],"defaultBranchRef":null}}})";
  RepoQuery q;
  auto st = client().Query(http::Context(), Target::of(q), {{"owner", String("o")}, {"name", String("r")}});
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(q.Repo.ID, "R1");
  // An assertion, because the next check indexes the first element.
  ASSERT_EQ(q.Repo.Refs.size(), 1u);
  EXPECT_EQ(q.Repo.Refs[0].Target.Commit_.Oid, "abc");
  EXPECT_FALSE(q.Repo.DefaultBranchRef.has_value());
  // Compared as parsed values, so the key order in the request body does not matter.
  EXPECT_EQ(received["variables"], Value::parse(R"({"name":"r","owner":"o"})"));
  EXPECT_TRUE(received["query"].get<std::string>().starts_with("query($name:String!$owner:String!){repository("));
}

TEST_F(GraphQLClientTest, ErrorsKeepTheDataAndJoinTheirMessages) {
  // An answer may carry data and errors together. The call then fails, yet the data has been
  // stored in q, as the last check shows.
  answer = R"({"data":{"repository":{"id":"R1"}},"errors":[{"type":"NOT_FOUND","message":"one"},{"message":"two"}]})";
  RepoQuery q;
  auto st = client().Query(http::Context(), Target::of(q), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "one; two");
  ASSERT_NE(st.error().as<Errors>(), nullptr);
  EXPECT_EQ(st.error().as<Errors>()->entries[0].type, "NOT_FOUND");
  EXPECT_EQ(q.Repo.ID, "R1");
}

TEST_F(GraphQLClientTest, HTTPErrorsHoldStatusAndMessage) {
  status = 403;
  answer = R"({"message":"You have exceeded a secondary rate limit.","documentation_url":"x"})";
  RepoQuery q;
  auto st = client().Query(http::Context(), Target::of(q), {});
  ASSERT_FALSE(st);
  // A JSON body contributes its message field. The second half of the test sends a body that is
  // not JSON, which is quoted whole instead.
  EXPECT_EQ(st.error().message(), "non-200 OK status code: 403 Forbidden: You have exceeded a secondary rate limit.");
  EXPECT_EQ(st.error().as<HTTPError>()->statusCode, 403);
  status = 502;
  answer = "<html>bad gateway</html>";
  // The Variable becomes $input, with its type text X! copied into the declaration.
  st = client().Mutate(http::Context(), Target::of(q), Variable{Value::object(), "X!"}, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "non-200 OK status code: 502 Bad Gateway body: \"<html>bad gateway</html>\"");
  EXPECT_EQ(received["query"], "mutation($input:X!){repository(owner: $owner, name: $name){id,url,refs: refs(refPrefix: "
                               "\"refs/tags/\", first: 2){name,target{... on Commit{oid,messageHeadline}}},"
                               "defaultBranchRef{name,target{... on Commit{oid,messageHeadline}}}}}");
}

}  // namespace
}  // namespace korvatine::graphql
