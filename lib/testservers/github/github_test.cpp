/*
 * Runs the fake server end to end over real loopback HTTP and checks both sides: what a client
 * receives, and what the fake recorded or changed in its bare repositories. Each test builds its
 * own FakeGitHub, registers a token first because known credentials are needed by default,
 * installs handlers or repositories, and then sends requests with curl, the GraphQL client or the
 * git program. Handlers run while a request is being answered, so they must be in place before it
 * is sent. Tests that expect clean GraphQL traffic finish by checking that Problems() is empty.
 */
#include "lib/testservers/github/github.hpp"

#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "lib/fs/testing.hpp"
#include "lib/graphql/graphql.hpp"
#include "lib/hash/hash.hpp"
#include "lib/http/curl.hpp"

namespace korvatine::testservers::github {
namespace {

// An error result means that no response came back; refusals such as 401 or 403 arrive as ordinary
// responses with their status. An empty token sends no Authorization field at all.
Result<http::Response> post(const std::string& url, const std::string& body, const std::string& token) {
  http::Client c(http::NewCurlTransport());
  http::Request req = http::NewRequest("POST", url, body);
  req.header.Set("Content-Type", "application/json");
  if (!token.empty()) req.header.Set("Authorization", "Bearer " + token);
  return c.Do(req);
}

// The default token works only if the test registered "t0k" with AddToken. The status is not
// looked at, so a refusal's body is parsed like an answer, and a transport failure comes back as a
// string value holding its message.
Value graphql(FakeGitHub& gh, const std::string& query, const Value& variables = Value::object(),
              const std::string& token = "t0k") {
  auto resp = post(gh.GraphQLURL(), Value::object({{"query", query}, {"variables", variables}}).dump(), token);
  if (!resp) return Value(resp.error().message());
  return Value::parse(resp->ReadBody().value());
}

TEST(FakeGitHub, AnswersAreShapedByTheSchema) {
  FakeGitHub gh;
  gh.AddToken("t0k", "octocat");
  gh.HandleQuery("repository", [](const GraphQLField& f, const GraphQLRequest& r) -> Result<Value> {
    // The payload's type ends up as "type" in the errors entry, while the field itself becomes
    // null.
    if (f.args["name"] == "missing") return fail(Error::withPayload("Could not resolve to a Repository", GraphQLErrorType{"NOT_FOUND"}));
    // Holds more than the document selects, to show that surplus fields such as isPrivate are
    // dropped. The target needs "__typename" because its schema type is an interface, and "... on
    // Commit" can only be matched against a concrete type.
    return Value::object({{"id", "R_1"},
                          {"name", f.args["name"]},
                          {"nameWithOwner", f.args["owner"].get<std::string>() + "/" + f.args["name"].get<std::string>()},
                          {"isPrivate", false},
                          {"defaultBranchRef", Value::object({{"name", "main"},
                                                              {"target", Value::object({{"__typename", "Commit"},
                                                                                        {"oid", "abc"}})}})}});
  });
  Value answer = graphql(gh,
                         "query($owner:String!$name:String!){first: repository(owner:$owner,name:$name){id,"
                         "defaultBranchRef{target{... on Commit{oid}}}},rateLimit{remaining}}",
                         Value::object({{"owner", "o"}, {"name", "r"}}));
  // The answer is keyed by the alias "first", although the handler was registered under the field
  // name "repository".
  EXPECT_EQ(answer["data"]["first"],
            Value::parse(R"({"id":"R_1","defaultBranchRef":{"target":{"oid":"abc"}}})"));
  EXPECT_EQ(answer["data"]["rateLimit"]["remaining"], 4999);
  EXPECT_FALSE(answer.contains("errors"));

  answer = graphql(gh, R"({repository(owner:"o",name:"missing"){id}})");
  EXPECT_TRUE(answer["data"]["repository"].is_null());
  EXPECT_EQ(answer["errors"][0]["type"], "NOT_FOUND");
  EXPECT_TRUE(gh.Problems().empty());

  // The log is in order of arrival, so entry 0 is the aliased query with variables and entry 1 the
  // one for "missing".
  auto log = gh.Requests("/api/graphql");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].authorization, "Bearer t0k");
  EXPECT_EQ(log[0].graphqlVariables["owner"], "o");
}

struct CreateRefInput {
  static constexpr std::string_view graphqlType = "CreateRefInput";
  std::string RepositoryID;
  std::string Name;
  std::string Oid;
  std::string ClientMutationID;
  static const record::Fields<CreateRefInput>& fields() {
    using record::field;
    // omitEmptyJSON leaves an empty ClientMutationID out of the input object instead of sending
    // "".
    static const record::Fields<CreateRefInput> f{
        field("RepositoryID", &CreateRefInput::RepositoryID).json("repositoryId"),
        field("Name", &CreateRefInput::Name).json("name"), field("Oid", &CreateRefInput::Oid).json("oid"),
        field("ClientMutationID", &CreateRefInput::ClientMutationID).json("clientMutationId").omitEmptyJSON()};
    return f;
  }
};
struct CreateRefMutation {
  struct Payload {
    struct Ref {
      std::string Name;
      static const record::Fields<Ref>& fields() {
        static const record::Fields<Ref> f{record::field("Name", &Ref::Name)};
        return f;
      }
    };
    Ref Ref;
    static const record::Fields<Payload>& fields() {
      static const record::Fields<Payload> f{record::field("Ref", &Payload::Ref)};
      return f;
    }
  };
  Payload CreateRef;
  static const record::Fields<CreateRefMutation>& fields() {
    // The text must name the variable $input, since that is what the mutation's input is bound to.
    static const record::Fields<CreateRefMutation> f{
        record::field("CreateRef", &CreateRefMutation::CreateRef).graphql("createRef(input: $input)")};
    return f;
  }
};

TEST(FakeGitHub, MutationsChangeTheBareRepository) {
  FakeGitHub gh;
  gh.AddToken("t0k");
  gh.CreateRepository("o", "r");
  gh.HandleMutation("createRef", [&gh](const GraphQLField& f, const GraphQLRequest&) -> Result<Value> {
    const Value& in = f.args["input"];
    // The empty expected old value means the ref must not exist yet, so the first call creates
    // refs/heads/new and a repeat fails.
    if (auto st = gh.UpdateRef("o", "r", in["name"].get<std::string>(), in["oid"].get<std::string>(), ""); !st)
      return fail(st.error());
    return Value::object({{"ref", Value::object({{"name", in["name"]}})}});
  });
  graphql::Client c(std::make_shared<http::Client>(http::NewCurlTransport()), gh.GraphQLURL());
  std::string head = gh.ResolveRef("o", "r", "refs/heads/main").value();
  CreateRefMutation m;
  // The oid has to be a commit that exists in the bare repository, hence the resolved head. The
  // repository ID is arbitrary here, as the handler always works on o/r.
  auto input = graphql::Input(CreateRefInput{"R_1", "refs/heads/new", head, ""});
  EXPECT_EQ(input.type, "CreateRefInput!");
  EXPECT_FALSE(input.value.contains("clientMutationId"));
  // Without a token the fake refuses.
  auto st = c.Mutate(http::Context(), graphql::Target::of(m), input, {});
  ASSERT_FALSE(st);
  // Adds the token to a copy of each request, because RoundTrip receives it as const.
  class bearer : public http::Transport {
   public:
    Result<http::Response> RoundTrip(const http::Request& req) override {
      http::Request r = req;
      r.header.Set("Authorization", "Bearer t0k");
      return inner->RoundTrip(r);
    }
    std::shared_ptr<http::Transport> inner = http::NewCurlTransport();
  };
  graphql::Client ok(std::make_shared<http::Client>(std::make_shared<bearer>()), gh.GraphQLURL());
  st = ok.Mutate(http::Context(), graphql::Target::of(m), input, {});
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(m.CreateRef.Ref.Name, "refs/heads/new");
  // Reads the ref from the repository itself, so a handler that merely echoed the name would not
  // pass.
  EXPECT_EQ(gh.ResolveRef("o", "r", "refs/heads/new").value(), head);
  // The same ref again: the plumbing refuses, the answer carries the error.
  st = ok.Mutate(http::Context(), graphql::Target::of(m), input, {});
  ASSERT_FALSE(st);
  // An error returned by a handler is not a schema problem and must not be counted as one.
  EXPECT_TRUE(gh.Problems().empty());
}

TEST(FakeGitHub, InvalidDocumentsFailTheTest) {
  FakeGitHub gh;
  gh.AddToken("t0k");
  // The ALL_THREADS form also catches failures raised outside the test's own thread, such as one
  // serving the request. It expects exactly one failure containing the given text.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(graphql(gh, "{rateLimit{bogus}}"), "Cannot query field \"bogus\"");
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      graphql(gh, "query($owner:String!){repository(owner:$owner,name:\"x\"){id}}"),
      "Variable \"$owner\" of required type \"String!\" was not provided");
  EXPECT_EQ(gh.Problems().size(), 2u);
}

TEST(FakeGitHub, RefusalsHeadersAndCredentials) {
  FakeGitHub gh;
  gh.AddToken("t0k");
  gh.SetHeader("X-RateLimit-Remaining", "12");
  // Keeps the defaults: status 403 and the prefix /api/graphql, so the next GraphQL request is
  // hit. A status other than 200 puts the text in "message" rather than in "errors".
  Refusal r;
  r.headers = {{"Retry-After", "2"}};
  gh.Refuse(r);
  auto resp = post(gh.GraphQLURL(), R"({"query":"{rateLimit{cost}}"})", "t0k");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->statusCode, 403);
  EXPECT_EQ(resp->header.Get("Retry-After"), "2");
  EXPECT_EQ(resp->header.Get("X-RateLimit-Remaining"), "12");
  EXPECT_EQ(Value::parse(resp->ReadBody().value())["message"], "API rate limit exceeded for user ID 1.");
  // The refusal was used up by the first request, so the same one now succeeds.
  resp = post(gh.GraphQLURL(), R"({"query":"{rateLimit{cost}}"})", "t0k");
  EXPECT_EQ(resp->statusCode, 200);
  resp = post(gh.GraphQLURL(), R"({"query":"{rateLimit{cost}}"})", "wrong");
  EXPECT_EQ(resp->statusCode, 401);
}

TEST(FakeGitHub, RESTHandlers) {
  FakeGitHub gh;
  gh.AddToken("t0k");
  gh.HandleREST("GET", R"(/repos/([^/]+)/([^/]+)/releases)", [](const RESTRequest& r) {
    // matches[0] is the first capture group, not the whole match: /repos/o/r/releases?page=2 gives
    // "o" and page "2", hence "o-2".
    return RESTResponse{200, Value::array({Value::object({{"tag_name", r.matches[0] + "-" + r.params.at("page")}})}), {}};
  });
  http::Client c(http::NewCurlTransport());
  http::Request req = http::NewRequest("GET", gh.APIURL() + "/repos/o/r/releases?page=2");
  // The "token" scheme is accepted as well as "Bearer".
  req.header.Set("Authorization", "token t0k");
  auto resp = c.Do(req);
  ASSERT_TRUE(resp);
  EXPECT_EQ(Value::parse(resp->ReadBody().value())[0]["tag_name"], "o-2");
  EXPECT_EQ(gh.Requests("/api/v3")[0].query, "page=2");
}

TEST(FakeGitHub, GitOverSmartHTTPWithBasicAuthAndPlumbing) {
  FakeGitHub gh;
  gh.AddToken("t0k", "octocat");
  gh.CreateRepository("o", "r", {{"README.md", "hello\n"}});
  auto head = gh.ResolveRef("o", "r", "refs/heads/main");
  ASSERT_TRUE(head) << head.error().message();

  auto next = gh.Commit("o", "r", "main", {{"a/b.txt", "b\n"}}, {"README.md"}, "second", *head);
  ASSERT_TRUE(next) << next.error().message();
  // main has moved on to the second commit, so the first head is stale as an expected value, both
  // here and in the UpdateRef below.
  EXPECT_FALSE(gh.Commit("o", "r", "main", {{"c", "c"}}, {}, "stale", *head));
  EXPECT_FALSE(gh.UpdateRef("o", "r", "refs/heads/main", *head, *head));
  ASSERT_TRUE(gh.UpdateRef("o", "r", "refs/heads/feature", *head, ""));

  fs::testing::TempDir dir;
  std::vector<std::string> env;
  // Drops inherited GIT_* variables and HOME so that the developer's git setup cannot affect the
  // result. HOME then points at the empty temporary directory, and with prompts disabled a missing
  // credential fails instead of waiting for input.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("GIT_") && !std::string_view(*e).starts_with("HOME="))
      env.emplace_back(*e);
  env.push_back("HOME=" + dir.path());
  env.push_back("GIT_TERMINAL_PROMPT=0");
  env.push_back("GIT_CONFIG_NOSYSTEM=1");
  std::string basic = "Authorization: Basic " + hash::Base64Encode("x-access-token:t0k");
  // A -c before the subcommand lasts for that one command and is not saved in the clone, so later
  // commands pass the header again.
  auto clone = RunProcess({"git", "-c", "http.extraHeader=" + basic, "clone", "-q", gh.GitURL("o", "r"), dir / "c"}, env);
  ASSERT_TRUE(clone);
  ASSERT_EQ(clone->exitCode, 0) << clone->err;
  EXPECT_EQ(dir.read("c/a/b.txt"), "b\n");

  auto refused = RunProcess({"git", "clone", "-q", gh.GitURL("o", "r"), dir / "d"}, env);
  EXPECT_NE(refused->exitCode, 0);

  dir.write("c/new.txt", "new\n");
  // The identity is given explicitly because the commit would find none in the temporary HOME.
  std::vector<std::string> git{"git", "-C", dir / "c", "-c", "user.name=T", "-c", "user.email=t@example.invalid",
                               "-c", "http.extraHeader=" + basic};
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = git;
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, env);
  };
  ASSERT_EQ(run({"add", "new.txt"})->exitCode, 0);
  ASSERT_EQ(run({"commit", "-q", "-m", "pushed"})->exitCode, 0);
  auto push = run({"push", "-q", "origin", "HEAD:refs/heads/pushed"});
  ASSERT_EQ(push->exitCode, 0) << push->err;
  auto pushed = gh.Git("o", "r", {"log", "-1", "--format=%s", "refs/heads/pushed"});
  EXPECT_EQ(pushed->out, "pushed\n");
  auto auths = gh.Requests("/o/r.git");
  ASSERT_FALSE(auths.empty());
  // The last logged request belongs to the push, not to the refused clone; the field name is cut
  // off because the log holds only the value.
  EXPECT_EQ(auths.back().authorization, basic.substr(std::string("Authorization: ").size()));
}

}  // namespace
}  // namespace korvatine::testservers::github
