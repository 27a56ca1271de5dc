/*
 * Implements the GitHub source-control handler: it clones, commits and pushes a working copy
 * through native git, and can create commits through the GraphQL API instead. New validates the
 * settings and builds the client, and later git operations that reach the remote obtain an access
 * token and take their branch names from GetBranches. In API mode, Commit calls CreateCommit,
 * which reads the changed files of the clone, finds or creates the remote branch and sends the
 * mutation, and then pulls until the clone holds the new commit. Checkout clears resetCommitted_
 * and a commit on a freshly reset branch sets it, so Checkout must come before the commits that
 * build on it. Rate-limited calls wait and repeat a bounded number of times.
 */
#include "pkg/plugins/scms/github/github.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/graphql/graphql.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/tmp/tmp.hpp"
#include "pkg/plugins/scms/git/forge.hpp"
#include "pkg/plugins/scms/git/git.hpp"
#include "pkg/plugins/utils/github/token/token.hpp"
#include "pkg/plugins/utils/base64.hpp"

namespace korvatine::plugins::scms::github {

namespace log = core::log;
using record::field;
using redact::URL;

namespace {

constexpr const char* kPublicHost = "github.com";
// Part of the message GitHub returns when the expected head of a commit mutation no longer matches
// the branch. Only failures holding this text are repeated, since repeating others would not
// change their result.
constexpr std::string_view kExpectedBranch = "Expected branch to point to";
// Bounds the clean-up call, which runs in a destructor and would otherwise hold up the return of
// the commit for as long as the server stays silent.
constexpr std::chrono::seconds kDeleteTemporaryTimeout{30};

// Printed by New when the working branch is switched off and force was left unset; %q receives the
// branch name.
constexpr const char* kForceExplanation =
    "\nBetter safe than sorry.\n\nKorvatine may be pushing unwanted changes to the branch %q.\n\nThe GitHub scm "
    "plugin has by default the force option set to true,\nThe scm force option set to true means that Korvatine is "
    "going to run \"git push --force\"\nSome target plugin, like the shell one, run \"git commit -A\" to catch all "
    "changes done by that target.\n\nIf you know what you are doing, please set the force option to true in your "
    "configuration file to ignore this error message.\n";

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// A name that would leave its place in a path: empty, ".", ".." or holding a separator.
bool plainSegment(const std::string& s) {
  // A slash would add a level to the path and ".." would climb out of it. The NUL check matters
  // because C file functions stop reading at that byte and would see a shorter name than the one
  // checked here.
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\\') == std::string::npos && s.find('\0') == std::string::npos;
}

// --- GraphQL records

struct login {
  std::string Login;
  // The description is a function-local static, as in the other records: built on first use, with
  // initialisation that is safe between threads, and valid for the rest of the program, so a
  // reference can be returned.
  static const record::Fields<login>& fields() {
    static const record::Fields<login> f{field("Login", &login::Login)};
    return f;
  }
};
struct oidTarget {
  std::string Oid;
  static const record::Fields<oidTarget>& fields() {
    static const record::Fields<oidTarget> f{field("Oid", &oidTarget::Oid)};
    return f;
  }
};
struct namedTargetRef {
  std::string Name;
  oidTarget Target;
  static const record::Fields<namedTargetRef>& fields() {
    static const record::Fields<namedTargetRef> f{field("Name", &namedTargetRef::Name),
                                                  field("Target", &namedTargetRef::Target)};
    return f;
  }
};

// Looks up a repository, its parent and one ref compared with a head. The $ names in the field
// annotations must match the variables that queryRepository passes, or the server rejects the
// query.
struct repositoryQuery {
  struct comparison {
    std::string Status;
    static const record::Fields<comparison>& fields() {
      static const record::Fields<comparison> f{field("Status", &comparison::Status)};
      return f;
    }
  };
  struct ref {
    std::string Name;
    // Optional because the server may answer null. An empty value means that there is no
    // comparison, which is not the same as identical branches.
    std::optional<comparison> Compare;
    static const record::Fields<ref>& fields() {
      static const record::Fields<ref> f{field("Name", &ref::Name),
                                         field("Compare", &ref::Compare).graphql("compare(headRef: $headRef)")};
      return f;
    }
  };
  struct parent {
    std::string ID;
    std::string Name;
    login Owner;
    static const record::Fields<parent>& fields() {
      static const record::Fields<parent> f{field("ID", &parent::ID), field("Name", &parent::Name),
                                            field("Owner", &parent::Owner)};
      return f;
    }
  };
  struct repository {
    std::string ID;
    std::string Name;
    login Owner;
    // Null in the answer when the qualified name matches no ref, which leaves the optional empty
    // instead of failing the query.
    std::optional<ref> Ref;
    // Filled for a fork only; queryRepository leaves the parent fields of its result empty
    // otherwise.
    std::optional<parent> Parent;
    static const record::Fields<repository>& fields() {
      static const record::Fields<repository> f{
          field("ID", &repository::ID), field("Name", &repository::Name), field("Owner", &repository::Owner),
          field("Ref", &repository::Ref).graphql("ref(qualifiedName: $qualifiedName)"),
          field("Parent", &repository::Parent)};
      return f;
    }
  };
  github::RateLimit RateLimit;
  repository Repository;
  static const record::Fields<repositoryQuery>& fields() {
    static const record::Fields<repositoryQuery> f{
        field("RateLimit", &repositoryQuery::RateLimit),
        field("Repository", &repositoryQuery::Repository).graphql("repository(owner: $owner, name: $name)")};
    return f;
  }
};

// Fetches the commits at the tip of the default branch and of one named branch. Both are optional:
// a repository without commits has no default branch ref, and the named branch may not exist yet.
struct headQuery {
  struct repository {
    std::string ID;
    std::string Name;
    login Owner;
    std::optional<namedTargetRef> DefaultBranchRef;
    std::optional<namedTargetRef> Ref;
    static const record::Fields<repository>& fields() {
      static const record::Fields<repository> f{
          field("ID", &repository::ID), field("Name", &repository::Name), field("Owner", &repository::Owner),
          field("DefaultBranchRef", &repository::DefaultBranchRef),
          field("Ref", &repository::Ref).graphql("ref(qualifiedName: $qualifiedName)")};
      return f;
    }
  };
  github::RateLimit RateLimit;
  repository Repository;
  static const record::Fields<headQuery>& fields() {
    static const record::Fields<headQuery> f{
        field("RateLimit", &headQuery::RateLimit),
        field("Repository", &headQuery::Repository).graphql("repository(owner: $owner, name: $name)")};
    return f;
  }
};

// Fetches the node ID of a ref in addition to its commit, because updateRef addresses a ref by ID
// and not by name. The repository ID is what createRef needs when the ref is absent.
struct refIDQuery {
  struct ref {
    std::string ID;
    oidTarget Target;
    static const record::Fields<ref>& fields() {
      static const record::Fields<ref> f{field("ID", &ref::ID), field("Target", &ref::Target)};
      return f;
    }
  };
  struct repository {
    std::string ID;
    std::optional<ref> Ref;
    static const record::Fields<repository>& fields() {
      static const record::Fields<repository> f{
          field("ID", &repository::ID),
          field("Ref", &repository::Ref).graphql("ref(qualifiedName: $qualifiedName)")};
      return f;
    }
  };
  github::RateLimit RateLimit;
  repository Repository;
  static const record::Fields<refIDQuery>& fields() {
    static const record::Fields<refIDQuery> f{
        field("RateLimit", &refIDQuery::RateLimit),
        field("Repository", &refIDQuery::Repository).graphql("repository(owner: $owner, name: $name)")};
    return f;
  }
};

struct userQuery {
  struct user {
    std::string ID;
    std::string Name;
    static const record::Fields<user>& fields() {
      static const record::Fields<user> f{field("ID", &user::ID), field("Name", &user::Name)};
      return f;
    }
  };
  github::RateLimit RateLimit;
  user User;
  static const record::Fields<userQuery>& fields() {
    static const record::Fields<userQuery> f{field("RateLimit", &userQuery::RateLimit),
                                             field("User", &userQuery::User).graphql("user(login: $login)")};
    return f;
  }
};

// Shape of the answer to the commit mutation. Unlike the queries it has no RateLimit field, so the
// credit has to be queried separately before the mutation.
struct commitQuery {
  struct commit {
    std::string URL;
    std::string Oid;
    static const record::Fields<commit>& fields() {
      static const record::Fields<commit> f{field("URL", &commit::URL), field("Oid", &commit::Oid)};
      return f;
    }
  };
  struct payload {
    commit Commit;
    static const record::Fields<payload>& fields() {
      static const record::Fields<payload> f{field("Commit", &payload::Commit)};
      return f;
    }
  };
  payload CreateCommitOnBranch;
  static const record::Fields<commitQuery>& fields() {
    static const record::Fields<commitQuery> f{field("CreateCommitOnBranch", &commitQuery::CreateCommitOnBranch)
                                                   .graphql("createCommitOnBranch(input:$input)")};
    return f;
  }
};

// Wraps the ref returned by createRef or updateRef. The parameter decides which of its fields is
// selected: refID for its ID, refName for its name.
template <class Ref>
struct refPayload {
  // The trailing underscore is needed since a member may not reuse the name of the template
  // parameter. The field is still registered as "Ref".
  Ref Ref_;
  static const record::Fields<refPayload>& fields() {
    static const record::Fields<refPayload> f{field("Ref", &refPayload::Ref_)};
    return f;
  }
};
struct refID {
  std::string ID;
  static const record::Fields<refID>& fields() {
    static const record::Fields<refID> f{field("ID", &refID::ID)};
    return f;
  }
};
struct refName {
  std::string Name;
  static const record::Fields<refName>& fields() {
    static const record::Fields<refName> f{field("Name", &refName::Name)};
    return f;
  }
};

// Selects the ID of the new ref, which commitOnSourceBranch keeps in order to delete its temporary
// branch later.
struct createRefMutation {
  refPayload<refID> CreateRef;
  static const record::Fields<createRefMutation>& fields() {
    static const record::Fields<createRefMutation> f{
        field("CreateRef", &createRefMutation::CreateRef).graphql("createRef(input:$input)")};
    return f;
  }
};
// The same mutation as above, but selecting the name, for callers that only need to know whether
// it succeeded.
struct refQuery {
  refPayload<refName> CreateRef;
  static const record::Fields<refQuery>& fields() {
    static const record::Fields<refQuery> f{field("CreateRef", &refQuery::CreateRef).graphql("createRef(input:$input)")};
    return f;
  }
};
struct updateRefMutation {
  refPayload<refName> UpdateRef;
  static const record::Fields<updateRefMutation>& fields() {
    static const record::Fields<updateRefMutation> f{
        field("UpdateRef", &updateRefMutation::UpdateRef).graphql("updateRef(input:$input)")};
    return f;
  }
};
// GraphQL requires at least one selected field for an object result, and deleteRef has nothing
// more useful to return than the client mutation ID.
struct deleteRefMutation {
  struct payload {
    std::string ClientMutationID;
    static const record::Fields<payload>& fields() {
      static const record::Fields<payload> f{
          field("ClientMutationID", &payload::ClientMutationID).graphql("clientMutationId")};
      return f;
    }
  };
  payload DeleteRef;
  static const record::Fields<deleteRefMutation>& fields() {
    static const record::Fields<deleteRefMutation> f{
        field("DeleteRef", &deleteRefMutation::DeleteRef).graphql("deleteRef(input:$input)")};
    return f;
  }
};

// Variables of the mutations. graphqlType supplies the type name for the declaration of the
// variable, and the json names must match the schema exactly: repositoryId, not repositoryID.
struct CreateRefInput {
  static constexpr std::string_view graphqlType = "CreateRefInput";
  std::string RepositoryID;
  std::string Name;
  std::string Oid;
  static const record::Fields<CreateRefInput>& fields() {
    static const record::Fields<CreateRefInput> f{field("RepositoryID", &CreateRefInput::RepositoryID).json("repositoryId"),
                                                  field("Name", &CreateRefInput::Name).json("name"),
                                                  field("Oid", &CreateRefInput::Oid).json("oid")};
    return f;
  }
};
struct UpdateRefInput {
  static constexpr std::string_view graphqlType = "UpdateRefInput";
  std::string RefID;
  std::string Oid;
  // False lets GitHub refuse an update that is not a fast-forward. commitOnSourceBranch sets it to
  // true, since it may replace the history of a working branch.
  bool Force = false;
  static const record::Fields<UpdateRefInput>& fields() {
    static const record::Fields<UpdateRefInput> f{field("RefID", &UpdateRefInput::RefID).json("refId"),
                                                  field("Oid", &UpdateRefInput::Oid).json("oid"),
                                                  field("Force", &UpdateRefInput::Force).json("force")};
    return f;
  }
};
struct DeleteRefInput {
  static constexpr std::string_view graphqlType = "DeleteRefInput";
  std::string RefID;
  static const record::Fields<DeleteRefInput>& fields() {
    static const record::Fields<DeleteRefInput> f{field("RefID", &DeleteRefInput::RefID).json("refId")};
    return f;
  }
};

// The input variable of createCommitOnBranch; additions are always sent, as a
// list even when empty.
graphql::Variable commitVariable(const CreateCommitOnBranchInput& input) {
  auto v = graphql::Input(input);
  if (!v.value["fileChanges"]["additions"].is_array()) v.value["fileChanges"]["additions"] = Value::array();
  return v;
}

void sleepFor(std::chrono::milliseconds d) {
  // When the hook is set it replaces the real sleep completely and receives zero waits too, so it
  // sees one call per round.
  if (pullSleep) return pullSleep(d);
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

}  // namespace

// --- records of the settings and the commit input

const record::Fields<Spec>& Spec::fields() {
  // Maps each setting to its name and help text. The two fields marked required are the same two
  // that Spec::Validate checks itself.
  static const record::Fields<Spec> f{
      field("Branch", &Spec::Branch).doc("branch is the source and target branch").omitEmpty(),
      field("WorkingBranchPrefix", &Spec::WorkingBranchPrefix)
          .doc("workingbranchprefix is the first part of the working branch name, korvatine by default")
          .omitEmpty(),
      field("WorkingBranchSeparator", &Spec::WorkingBranchSeparator)
          .doc("workingbranchseparator joins the parts of the working branch name, _ by default")
          .omitEmpty(),
      field("Directory", &Spec::Directory)
          .doc("directory is the working copy, below the temporary directory by default")
          .omitEmpty(),
      field("Depth", &Spec::Depth).doc("depth limits the history of clones, fetches and pulls").omitEmpty(),
      field("SingleBranch", &Spec::SingleBranch).doc("singlebranch clones only branch").omitEmpty(),
      field("Email", &Spec::Email).doc("email is the commit author e-mail").omitEmpty(),
      field("Owner", &Spec::Owner).doc("owner is the user or organisation owning the repository").required().omitEmpty(),
      field("Repository", &Spec::Repository).doc("repository is the repository name").required().omitEmpty(),
      field("Token", &Spec::Token).doc("token is a personal access token").omitEmpty(),
      field("URL", &Spec::URL).doc("url is the GitHub or GitHub Enterprise address, the public service by default").omitEmpty(),
      field("Username", &Spec::Username).doc("username is the git user name paired with token").omitEmpty(),
      field("User", &Spec::User).doc("user is the commit author name, korvatine-bot by default").omitEmpty(),
      field("GPG", &Spec::GPG).doc("gpg is the OpenPGP key that signs local commits").omitEmpty(),
      field("Force", &Spec::Force)
          .doc("force resets the working branch at checkout and force-pushes a diverged one, true by default")
          .omitEmpty(),
      field("CommitMessage", &Spec::CommitMessage).doc("commitmessage sets how commit messages are built").omitEmpty(),
      field("Submodules", &Spec::Submodules).doc("submodules clones the submodules too (the default)").omitEmpty(),
      field("WorkingBranch", &Spec::WorkingBranch)
          .doc("workingbranch commits on a working branch instead of on branch, true by default")
          .omitEmpty(),
      field("CommitUsingAPI", &Spec::CommitUsingAPI)
          .doc("commitusingapi creates commits through the GitHub API")
          .omitEmpty(),
      field("App", &Spec::App).doc("app holds GitHub App credentials instead of token").omitEmpty(),
  };
  return f;
}

const record::Fields<FileAddition>& FileAddition::fields() {
  static const record::Fields<FileAddition> f{field("Path", &FileAddition::Path).json("path"),
                                              field("Contents", &FileAddition::Contents).json("contents")};
  return f;
}
const record::Fields<FileDeletion>& FileDeletion::fields() {
  static const record::Fields<FileDeletion> f{field("Path", &FileDeletion::Path).json("path")};
  return f;
}
const record::Fields<FileChanges>& FileChanges::fields() {
  // Empty deletions are left out of the JSON while additions have no such mark. commitVariable
  // relies on that and makes sure that additions are a list even for a commit that only deletes.
  static const record::Fields<FileChanges> f{field("Additions", &FileChanges::Additions).json("additions"),
                                             field("Deletions", &FileChanges::Deletions).json("deletions").omitEmptyJSON()};
  return f;
}
const record::Fields<CommittableBranch>& CommittableBranch::fields() {
  static const record::Fields<CommittableBranch> f{
      field("RepositoryNameWithOwner", &CommittableBranch::RepositoryNameWithOwner).json("repositoryNameWithOwner"),
      field("BranchName", &CommittableBranch::BranchName).json("branchName")};
  return f;
}
const record::Fields<CommitMessage>& CommitMessage::fields() {
  static const record::Fields<CommitMessage> f{field("Headline", &CommitMessage::Headline).json("headline")};
  return f;
}
const record::Fields<CreateCommitOnBranchInput>& CreateCommitOnBranchInput::fields() {
  static const record::Fields<CreateCommitOnBranchInput> f{
      field("Branch", &CreateCommitOnBranchInput::Branch).json("branch"),
      field("Message", &CreateCommitOnBranchInput::Message).json("message"),
      field("ExpectedHeadOid", &CreateCommitOnBranchInput::ExpectedHeadOid).json("expectedHeadOid"),
      field("FileChanges", &CreateCommitOnBranchInput::FileChanges).json("fileChanges")};
  return f;
}

// --- spec

std::vector<Error> Spec::Validate() const {
  // Problems are collected instead of returning at the first, so the user sees them together. With
  // both a token and an app, only the conflict is reported and the app's own fields are not
  // examined.
  std::vector<Error> problems;
  if (App) {
    if (!Token.empty()) {
      problems.emplace_back("you cannot use both token and app authentication methods");
    } else if (auto st = App->Validate(); !st) {
      problems.push_back(errorf("app configuration is invalid: %w", st.error()));
    }
  }
  std::vector<std::string> missing;
  if (Owner.empty()) missing.push_back("owner");
  if (Repository.empty()) missing.push_back("repository");
  // With both fields empty the text reads "github parameter(s) required: [owner,repository]".
  if (!missing.empty()) problems.emplace_back(format("github parameter(s) required: [%s]", strings::Join(missing, ",")));
  return problems;
}

// Values of the other spec win where they are given. An empty string counts as not given, so
// merging cannot clear a field: a Branch of "main" merged with an empty one stays "main".
Status Spec::Merge(const Spec& other) {
  if (!other.Branch.empty()) Branch = other.Branch;
  if (other.CommitMessage.IsGiven()) CommitMessage = other.CommitMessage;
  if (!other.Directory.empty()) Directory = other.Directory;
  if (!other.Email.empty()) Email = other.Email;
  // This tests whether the optional holds a value, not the value itself, so an explicit false
  // replaces a true.
  if (other.Force) Force = other.Force;
  if (other.GPG.IsGiven()) GPG = other.GPG;
  // The plain string settings follow the same rule, so they are handled as pairs of source and
  // destination pointers.
  for (auto [from, to] : {std::pair{&other.Owner, &Owner}, {&other.Repository, &Repository}, {&other.Token, &Token},
                          {&other.URL, &URL}, {&other.User, &User}, {&other.Username, &Username}}) {
    if (!from->empty()) *to = *from;
  }
  if (other.Submodules) Submodules = other.Submodules;
  if (other.App) App = other.App;
  return {};
}

// Each variable name is the prefix, an underscore and the key: with the prefix P, the owner is
// read from P_OWNER. Values found here overwrite those already in the spec.
void Spec::MergeFromEnv(const std::string& prefix) {
  for (auto [name, field] :
       {std::pair{"BRANCH", &Branch}, {"DIRECTORY", &Directory}, {"EMAIL", &Email}, {"OWNER", &Owner},
        {"REPOSITORY", &Repository}, {"TOKEN", &Token}, {"URL", &URL}, {"USERNAME", &Username}, {"USER", &User}}) {
    const char* value = std::getenv((prefix + "_" + name).c_str());
    // A variable that is set but empty is treated as unset and leaves the field as it was.
    if (value && *value) *field = value;
  }
}

// --- handler

Result<std::shared_ptr<Github>> Github::New(Spec spec, const std::string& pipelineID) {
  // All validation messages are joined into one error, one per line.
  if (auto problems = spec.Validate(); !problems.empty()) {
    std::vector<std::string> texts;
    for (const auto& p : problems) texts.push_back(p.message());
    return fail(strings::Join(texts, "\n"));
  }
  // Owner and repository name a directory below the run's temporary one.
  for (auto [key, value] : {std::pair{"owner", &spec.Owner}, {"repository", &spec.Repository}}) {
    // Must come before the default directory is built, because both values become components of
    // that path.
    if (!plainSegment(*value)) return fail(format("github %s %q is not a plain name", key, *value));
  }
  // A directory chosen by the user is kept. Otherwise the clone goes to github/owner/repository
  // below the temporary directory, so that different repositories do not share a working copy.
  // Normalising works on the text alone and does not need the directory to exist.
  if (spec.Directory.empty()) {
    spec.Directory = std::filesystem::path(core::tmp::Directory + "/github/" + spec.Owner + "/" + spec.Repository)
                         .lexically_normal()
                         .string();
  }

  auto g = std::make_shared<Github>();
  // The settings are optionals so that "not set" can be told from an explicit false. The defaults
  // are resolved once, here, and the methods read only the resolved members.
  g->workingBranch_ = spec.WorkingBranch.value_or(true);
  g->workingBranchPrefix_ = spec.WorkingBranchPrefix.value_or(git::kDefaultWorkingBranchPrefix);
  g->workingBranchSeparator_ = spec.WorkingBranchSeparator.value_or(git::kDefaultWorkingBranchSeparator);
  g->force_ = spec.Force.value_or(true);
  g->commitUsingApi_ = spec.CommitUsingAPI.value_or(false);
  // Force defaults to true, and without a working branch that would force-push onto the user's own
  // branch. The combination is therefore refused until force is set, and either value is accepted,
  // since then the choice was made knowingly.
  if (!spec.Force.has_value() && spec.WorkingBranch.has_value() && !*spec.WorkingBranch) {
    log::Errorf(kForceExplanation, spec.Branch);
    return fail("unclear configuration, better safe than sorry");
  }
  if (spec.Email.empty()) spec.Email = core::pipeline::scm::kBotEmail;
  if (spec.User.empty()) spec.User = core::pipeline::scm::kBotUser;
  g->pipelineID_ = pipelineID;
  g->nativeGitHandler_ = std::make_shared<utils::gitgeneric::GoGit>();

  // The client decides which credential applies, so the user name and token source are taken from
  // its result below and not from the spec.
  auto config = client::New(spec.Username, spec.Token, spec.App, spec.URL);
  if (!config) return fail(errorf("creating GitHub client: %w", config.error()));
  g->client_ = config->Client;
  g->username_ = config->Username;
  g->token_ = config->TokenSource;
  g->URL_ = config->URL;
  // The spec is moved only now, after its last use as a local variable. setDirectory on the next
  // line reads Spec_, so the two may not be swapped.
  g->Spec_ = std::move(spec);
  g->setDirectory();
  return g;
}

void Github::setDirectory() { git::ensureCloneDirectory(Spec_.Directory); }

// Asked for before a remote operation instead of being kept in the handler, because an app token
// expires. Caching and renewal are left to the token source.
Result<std::string> Github::accessToken() {
  auto t = utils::github::token::GetAccessToken(token_);
  if (!t) return fail(errorf("failed to get access token: %w", t.error()));
  return t;
}

// Computed on every call from members that New has set, so the methods agree on the source and
// working branch without storing them.
core::result::GitBranch Github::GetBranches() {
  return git::branchesOf(*nativeGitHandler_, Spec_.Branch, workingBranch_, workingBranchPrefix_,
                         workingBranchSeparator_, pipelineID_);
}

std::string Github::GetURL() {
  auto u = url::Parse(URL_);
  if (!u) {
    log::Errorf("%s", u.error().message());
    return "";
  }
  std::string path = u->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  u->path = path + "/" + Spec_.Owner + "/" + Spec_.Repository + ".git";
  // The raw path still holds the encoded form of the old path. Clearing it makes String() use the
  // path set just above.
  u->rawPath.clear();
  return u->String();
}

std::string Github::Summary() {
  // Uses the address as it was configured, not the resolved one, and passes it through redaction
  // because the summary is meant for display and an address may contain credentials.
  std::string base = Spec_.URL.empty() ? std::string(kPublicHost) : URL(Spec_.URL);
  while (base.ends_with("/")) base.pop_back();
  return git::summaryOf(base + "/" + Spec_.Owner + "/" + Spec_.Repository, Spec_.Branch);
}

Status Github::Add(const std::vector<std::string>& paths) { return nativeGitHandler_->Add(paths, Spec_.Directory); }

Status Github::Checkout() {
  // A checkout may reset the working branch again, so the next API commit has to decide afresh how
  // to treat it. The flag is cleared before anything can fail.
  resetCommitted_ = false;
  auto t = accessToken();
  if (!t) return fail(t.error());
  auto b = GetBranches();
  // With force_ set, the working branch may be reset here; CreateCommit later asks the git handler
  // whether that happened.
  return nativeGitHandler_->Checkout(username_, *t, b.Source, b.Working, Spec_.Directory, force_, Spec_.Depth);
}

Status Github::Clean() { return git::removeClone(Spec_.Directory); }

Result<bool> Github::CleanWorkingBranch() {
  // The token is passed as a callback, so it is fetched only if the helper needs it, and the
  // address is redacted since it serves as a label.
  return git::cleanWorkingBranch(*nativeGitHandler_, GetBranches(), URL(GetURL()), Spec_.Directory, username_,
                                 [this] { return accessToken(); });
}

Result<std::string> Github::Clone() {
  // New has already done this, but Clean may have removed the directory in between.
  setDirectory();
  auto t = accessToken();
  if (!t) return fail(t.error());
  std::string address = GetURL();
  // User name and token are passed separately and not as part of the address, so the address
  // itself carries no credential added here.
  auto st = nativeGitHandler_->Clone(username_, *t, address, Spec_.Directory, Spec_.Submodules, Spec_.Depth,
                                     Spec_.Branch, Spec_.SingleBranch.value_or(false));
  if (!st) {
    log::Errorf("failed cloning GitHub repository %q", URL(address));
    return fail(st.error());
  }
  return Spec_.Directory;
}

Status Github::Commit(const core::pipeline::resource::Context&, const std::string& message) {
  // The message is generated before either path is chosen, so both use the same text and an
  // invalid message fails before anything is committed.
  auto generated = Spec_.CommitMessage.Generate(message);
  if (!generated) return fail(generated.error());
  if (!commitUsingApi_) {
    log::Debugf("Creating commit using native git");
    return git::commitLocally(*nativeGitHandler_, Spec_.CommitMessage, *generated, Spec_.User, Spec_.Email,
                              Spec_.Directory, Spec_.GPG, GetBranches());
  }

  log::Debugf("Creating commit using GitHub API");
  http::Context ctx;
  auto b = GetBranches();
  // The hash from before the commit is used only in the debug messages of the loop below.
  auto before = nativeGitHandler_->GetLatestCommitHash(Spec_.Directory);
  if (!before) return fail(before.error());
  // Attempt numbers start at 0; CreateCommit raises the number when it calls itself.
  auto created = CreateCommit(ctx, Spec_.Directory, *generated, 0);
  if (!created) return fail(created.error());

  // GitHub may take a moment to serve a new commit: pull with growing waits
  // until the clone has it. A commit that never arrives fails the step, so
  // that no later push can replace it with a history that lacks it.
  std::string head;
  for (size_t i = 0; i < PullWaits.size(); ++i) {
    if (i > 0) {
      log::Debugf("Latest local commit %q should have been %q", *before, *created);
      log::Debugf("Waiting for GitHub to make the commit %q available", *created);
      log::Debugf("Commit not found yet, retrying to pull it");
    }
    sleepFor(PullWaits[i]);
    // The waits can add up, so the token is fetched again in each round and does not run out
    // halfway.
    auto t = accessToken();
    if (!t) return fail(t.error());
    // Only a missing commit is worth another round. An error of the pull itself ends the step at
    // once.
    if (auto st = nativeGitHandler_->Pull(username_, *t, Spec_.Directory, b.Working, true, true, Spec_.Depth); !st)
      return st;
    auto now = nativeGitHandler_->GetLatestCommitHash(Spec_.Directory);
    if (!now) return fail(now.error());
    head = *now;
    if (i > 0) log::Debugf("Latest commit after creating a new one: %q", *created);
    // The clone has to stand exactly on the created commit. Any other head, even a newer one,
    // counts as not arrived.
    if (head == *created) break;
  }
  // Reached with a different head when all the waits are used up. An empty list of waits would
  // also end here, because head starts out empty.
  if (head != *created) {
    log::Debugf("Giving up trying to pull the newly created commit");
    return fail(format("the commit %q created through the GitHub API on branch %q did not reach the clone in %q",
                       *created, b.Working, Spec_.Directory));
  }
  // Only mentioned once the commit is in place, because the option does not stop it from being
  // created.
  if (Spec_.CommitMessage.IsSquash())
    log::Warningf("Squash commit is not supported when using GitHub API to create the commit. Ignoring the squash option.");
  return {};
}

Result<std::vector<std::string>> Github::GetChangedFiles(const std::string& directory) {
  return nativeGitHandler_->GetChangedFiles(directory);
}

Result<bool> Github::IsRemoteBranchUpToDate() {
  auto t = accessToken();
  if (!t) return fail(t.error());
  auto b = GetBranches();
  // Compares the local working branch with the source and its remote counterpart inside the
  // existing clone, so Clone must have run before.
  return nativeGitHandler_->IsLocalBranchSyncedWithRemote(b.Source, b.Working, username_, *t, Spec_.Directory);
}

Result<bool> Github::IsRemoteWorkingBranchExist() {
  auto t = accessToken();
  if (!t) return fail(t.error());
  return nativeGitHandler_->IsRemoteBranchExist(GetBranches().Working, username_, *t, Spec_.Directory);
}

Status Github::Push(bool& forced) {
  // Cleared first, so a caller reading it after a failure does not find an old value.
  forced = false;
  if (commitUsingApi_) log::Debugf("commit done using GitHub API, normally nothing need to be push but we may have left over.");
  auto t = accessToken();
  if (!t) return fail(t.error());
  auto pushed = nativeGitHandler_->Push(username_, *t, Spec_.Directory, force_);
  if (!pushed) return fail(pushed.error());
  // Reports whether this push really was a forced one, which can be false although force_ allowed
  // it.
  forced = *pushed;
  return {};
}

Status Github::PushBranch(const std::string& branch) {
  auto t = accessToken();
  if (!t) return fail(t.error());
  return nativeGitHandler_->PushBranch(branch, username_, *t, Spec_.Directory, force_);
}

Status Github::PushTag(const std::string& tag) {
  auto t = accessToken();
  if (!t) return fail(t.error());
  return nativeGitHandler_->PushTag(tag, username_, *t, Spec_.Directory, force_);
}

// --- API commit path

Result<FileChanges> processChangedFiles(const std::string& directory, const std::vector<std::string>& paths) {
  // Sorts the paths by what is on disk now: a path that is gone becomes a deletion, and an
  // existing file an addition with its full contents. Paths are relative to the directory and are
  // sent to GitHub in that form.
  FileChanges changes;
  for (const auto& path : paths) {
    std::string full = directory + "/" + path;
    struct stat st;
    // lstat looks at the link itself. With stat, a symlink would be read as its target, and a
    // dangling one would be taken for a deleted file.
    if (::lstat(full.c_str(), &st) != 0) {
      // ENOTDIR also means that the file is gone: when the directory a is replaced by a file named
      // a, checking a/b fails this way. Other errors stop the commit, since treating an unreadable
      // file as deleted would remove it from the repository.
      if (errno == ENOENT || errno == ENOTDIR) {
        log::Debugf("file %q was deleted, adding it to the commit deletions", path);
        changes.Deletions.push_back({path});
        continue;
      }
      return fail(format("checking file %q: %s", path, std::strerror(errno)));
    }
    if (S_ISLNK(st.st_mode))
      return fail(format("file %q is a symlink: the GitHub API cannot commit a symlink, set commitUsingApi to false",
                         path));
    // The API takes contents as Base64, so binary files pass unchanged. The whole file is held in
    // memory in encoded form.
    auto contents = utils::Base64EncodeFile(full);
    if (!contents) return fail(errorf("encoding file %q: %w", path, contents.error()));
    changes.Additions.push_back({path, *contents});
  }
  return changes;
}

CreateCommitOnBranchInput commitOnBranchInput(const std::string& nameWithOwner, const std::string& branch,
                                              const std::string& expectedHead, const std::string& message,
                                              const FileChanges& changes) {
  CreateCommitOnBranchInput in;
  // The branch is given by its full ref name: "main" becomes refs/heads/main.
  in.Branch = {nameWithOwner, "refs/heads/" + branch};
  in.Message = {message};
  // Works as an optimistic lock. GitHub creates the commit only if the branch still points here,
  // so a commit pushed by someone else in the meantime is not silently built upon.
  in.ExpectedHeadOid = expectedHead;
  in.FileChanges = changes;
  return in;
}

// Exposes the value in the very form that is sent, including the additions list that
// commitVariable adds.
Value commitInputValue(const CreateCommitOnBranchInput& input) { return commitVariable(input).value; }

// Creates one commit from the changed files and returns its hash. A retry calls the function again
// from the top, so the files, the state of the branch and the expected head are all read afresh.
// One attempt number is shared by rate-limit retries and retries after a moved head.
Result<std::string> Github::CreateCommit(const http::Context& ctx, const std::string& directory,
                                         const std::string& message, int attempt) {
  auto b = GetBranches();
  auto files = nativeGitHandler_->GetChangedFiles(directory);
  if (!files) return fail(files.error());
  auto changes = processChangedFiles(directory, *files);
  if (!changes) return fail(changes.error());
  std::string nameWithOwner = Spec_.Owner + "/" + Spec_.Repository;

  // A forced checkout may leave the local working branch in a state the remote does not have. This
  // is settled once per checkout: after the first commit made below, the remote branch is right
  // and later commits take the ordinary path.
  if (nativeGitHandler_->IsForceReset() && !resetCommitted_) {
    auto similar = nativeGitHandler_->IsSimilarBranch(b.Source, b.Working, directory);
    if (!similar) return fail(similar.error());
    // No difference from the source means that the working branch has no commits of its own to
    // keep. The commit is then built aside and the branch moved to it, so the remote branch is not
    // seen in an intermediate state without the change.
    if (*similar) {
      auto head = nativeGitHandler_->GetLatestCommitHash(directory);
      if (!head) return fail(head.error());
      // Only the repository ID of this answer is used. The base of the commit is the local head,
      // because the changed files were determined against it and the remote source may have moved
      // on.
      auto source = queryRef(ctx, b.Source, 0);
      if (!source) return fail(source.error());
      log::Debugf("local branch %q was reset, creating the commit on top of %q", b.Working, *head);
      auto id = commitOnSourceBranch(ctx, source->repositoryID, *head, b.Working, nameWithOwner, message, *changes);
      if (!id) return fail(id.error());
      // Set only after success, so a failed commit that is tried again still finds the branch
      // marked as reset.
      resetCommitted_ = true;
      return id;
    }
    log::Debugf("local branch %q was reset, pushing to remote to ensure correct state", b.Working);
    // The branch has commits that the remote may lack, so it is pushed first and the API commit
    // goes on top. Whether the push was forced makes no difference here.
    bool forced = false;
    if (auto st = Push(forced); !st)
      return fail(errorf("failed to push branch %q before creating commit: %w", b.Working, st.error()));
  }

  auto working = queryHeadOid(ctx, b.Working, 0);
  if (!working) return fail(errorf("retrieving latest commit hash for branch %q: %w", b.Working, working.error()));
  std::string expected = working->HeadOid;
  // An empty hash means that the remote has no such branch. It is then created at the tip of the
  // source branch.
  if (expected.empty()) {
    auto source = queryHeadOid(ctx, b.Source, 0);
    if (!source)
      return fail(errorf("retrieving latest commit hash for source branch %q: %w", b.Source, source.error()));
    log::Debugf("Branch %s does not exist, creating it from commit %q", b.Working, source->HeadOid);
    // working->ID is the ID of the repository, which is filled even when the branch was not found.
    if (auto st = createBranch(ctx, b.Working, working->ID, source->HeadOid, 0); !st)
      return fail(errorf("creating branch %q from commit %q: %w", b.Working, source->HeadOid, st.error()));
    // The new branch points at the source's tip, so that is the head the mutation must expect.
    expected = source->HeadOid;
  }

  log::Debugf("creating commit with %d addition(s) and %d deletion(s)", changes->Additions.size(),
              changes->Deletions.size());
  auto input = commitOnBranchInput(nameWithOwner, b.Working, expected, message, *changes);

  // The mutation's answer carries no credit, so it is asked for just before. Waiting here costs
  // nothing, whereas a refused mutation would fail the commit.
  auto credit = queryRateLimit(*client_, ctx);
  log::Debugln(credit.rateLimit ? credit.rateLimit->String() : std::string("<nil>"));
  if (!credit.status) {
    if (!client::IsRateLimitError(credit.status.error()))
      return fail(errorf("querying GitHub API rate limit: %w", credit.status.error()));
    // Attempts run from 0 to MaxRetry. The text returned at the end is not recognised as a
    // rate-limit error, so a caller that retries on such errors stops as well.
    if (attempt >= client::MaxRetry) return fail(std::string(kFinalAttemptFailed));
    log::Warningf("GitHub API rate limit exceeded. Retrying... (%d/%d)", attempt + 1, client::MaxRetry);
    // The wait must come before the recursive call, which sends new queries straight away.
    Pause(credit.rateLimit, ctx);
    return CreateCommit(ctx, directory, message, attempt + 1);
  }

  commitQuery m;
  auto st = client_->Mutate(ctx, graphql::Target::of(m), commitVariable(input), {});
  if (st) {
    log::Debugf("commit created: %s", m.CreateCommitOnBranch.Commit.URL);
    return m.CreateCommitOnBranch.Commit.Oid;
  }
  // Someone moved the branch between reading its head and the mutation. The next round reads the
  // new head and tries again; other failures are returned at once.
  if (attempt < client::MaxRetry && contains(st.error().message(), kExpectedBranch))
    return CreateCommit(ctx, directory, message, attempt + 1);
  return fail(errorf("creating commit on branch %q: %w", b.Working, st.error()));
}

// Commits on a temporary branch that starts at baseCommit and then points the real branch at the
// result. A failure before that last step leaves the real branch as it was. The temporary branch
// is deleted on every way out.
Result<std::string> Github::commitOnSourceBranch(const http::Context& ctx, const std::string& repositoryID,
                                                 const std::string& baseCommit, const std::string& branch,
                                                 const std::string& nameWithOwner, const std::string& message,
                                                 const FileChanges& changes) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // The time in nanoseconds keeps names of parallel or repeated runs apart, for example
  // fix-korvatine-reset-1700000000000000000 for the branch fix.
  std::string temporary = format("%s-korvatine-reset-%d", branch, nanos);
  createRefMutation created;
  if (auto st = client_->Mutate(ctx, graphql::Target::of(created),
                                graphql::Input(CreateRefInput{repositoryID, "refs/heads/" + temporary, baseCommit}), {});
      !st)
    return fail(errorf("creating temporary branch %q from commit %q: %w", temporary, baseCommit, st.error()));
  std::string temporaryID = created.CreateRef.Ref_.ID;
  // Runs its function when the scope ends, so the returns below need no clean-up of their own. It
  // is set up after the creation has succeeded, because before that there is nothing to delete.
  struct cleanup {
    std::function<void()> run;
    ~cleanup() { run(); }
  } deleteTemporary{[&] {
    // A fresh context: the temporary branch goes also when the caller's ended.
    http::Context background;
    auto [bounded, cancel] = background.WithCancel();
    std::mutex mu;
    std::condition_variable done;
    bool finished = false;
    // A helper thread acts as the timer: it cancels the request unless the main thread reports
    // completion within the limit.
    std::thread deadline([&, cancel = cancel] {
      std::unique_lock<std::mutex> lock(mu);
      // The predicate is checked before waiting, so a request that finishes before this thread
      // gets going is noticed too. The wait returns false only when the time ran out with finished
      // still false.
      if (!done.wait_for(lock, kDeleteTemporaryTimeout, [&] { return finished; })) cancel();
    });
    deleteRefMutation d;
    auto st = client_->Mutate(bounded, graphql::Target::of(d), graphql::Input(DeleteRefInput{temporaryID}), {});
    {
      // Set under the mutex, so the change cannot fall between the timer's check and its sleep and
      // be missed.
      std::lock_guard<std::mutex> lock(mu);
      finished = true;
    }
    done.notify_all();
    // The thread uses the mutex, the condition and the flag of this scope, so it must end before
    // they do. Destroying a thread that was not joined would terminate the program.
    deadline.join();
    cancel();
    // A destructor cannot return an error, and the result of the commit is already settled, so a
    // leftover branch is only worth a warning.
    if (!st) log::Warningf("failed to delete temporary branch %q: %s", temporary, st.error().message());
  }};

  commitQuery m;
  auto input = commitOnBranchInput(nameWithOwner, temporary, baseCommit, message, changes);
  Status st;
  // Only a complaint about the expected head is repeated, for at most MaxRetry + 1 tries. The
  // input stays the same in each round because the temporary branch was created at baseCommit.
  for (int attempt = 0;; ++attempt) {
    // Cleared for each try, so values of a failed answer cannot be mistaken for the result.
    m = commitQuery{};
    st = client_->Mutate(ctx, graphql::Target::of(m), commitVariable(input), {});
    if (st || attempt >= client::MaxRetry || !contains(st.error().message(), kExpectedBranch)) break;
  }
  if (!st) return fail(errorf("creating commit on top of %q: %w", baseCommit, st.error()));
  std::string commit = m.CreateCommitOnBranch.Commit.Oid;

  // Looked up only once the commit exists, which keeps the time between reading the ref and
  // changing it short.
  auto ref = queryRef(ctx, branch, 0);
  if (!ref) return fail(ref.error());
  // An existing branch is moved by force, because its old tip need not be an ancestor of the new
  // commit. A missing branch is created directly at the commit instead.
  if (!ref->refID.empty()) {
    updateRefMutation u;
    if (auto s = client_->Mutate(ctx, graphql::Target::of(u), graphql::Input(UpdateRefInput{ref->refID, commit, true}),
                                 {});
        !s)
      return fail(errorf("moving branch %q to commit %q: %w", branch, commit, s.error()));
  } else if (auto s = createBranch(ctx, branch, repositoryID, commit, 0); !s) {
    return fail(errorf("creating branch %q from commit %q: %w", branch, commit, s.error()));
  }
  log::Debugf("commit created: %s", m.CreateCommitOnBranch.Commit.URL);
  return commit;
}

// Finds the node IDs of the repository and of a branch. It repeats itself on rate-limit errors and
// uses the credit in the refused answer to decide how long to pause.
Result<Github::refIDs> Github::queryRef(const http::Context& ctx, const std::string& branch, int attempt) {
  refIDQuery q;
  auto st = client_->Query(ctx, graphql::Target::of(q),
                           {{"owner", graphql::String(Spec_.Owner)},
                            {"name", graphql::String(Spec_.Repository)},
                            {"qualifiedName", graphql::String("refs/heads/" + branch)}});
  if (!st) {
    if (!client::IsRateLimitError(st.error())) return fail(errorf("retrieving branch %q: %w", branch, st.error()));
    if (attempt >= client::MaxRetry) return fail(std::string(kFinalAttemptFailed));
    log::Warningf("GitHub API rate limit exceeded. Retrying... (%d/%d)", attempt + 1, client::MaxRetry);
    q.RateLimit.Pause(ctx);
    return queryRef(ctx, branch, attempt + 1);
  }
  // A branch that does not exist is not an error: the repository ID is filled and the two ref
  // fields stay empty, which callers test through refID.
  refIDs out{q.Repository.ID, "", ""};
  if (q.Repository.Ref) {
    out.refID = q.Repository.Ref->ID;
    out.oid = q.Repository.Ref->Target.Oid;
  }
  return out;
}

Status Github::createBranch(const http::Context& ctx, const std::string& branch, const std::string& repositoryID,
                            const std::string& commit, int) {
  // Keeps the outcome of the mutation outside the lambda, which always reports success to the
  // retry loop. Only the credit query can thus cause another attempt, and the mutation is sent at
  // most once.
  Status result;
  auto st = RetryRateLimited(ctx, *client_, [&](RateLimit&) -> Status {
    refQuery m;
    result = client_->Mutate(ctx, graphql::Target::of(m),
                             graphql::Input(CreateRefInput{repositoryID, "refs/heads/" + branch, commit}), {});
    // The mutation's own failure is not retried.
    return {};
  });
  // Must be checked first. If the credit query failed, the mutation was not sent and result still
  // holds its initial success value.
  if (!st) return st;
  return result;
}

// Reads the repository ID and the tips of the named and the default branch. A missing branch
// leaves HeadOid empty and is no error, which is how CreateCommit learns that it has to create the
// branch.
Result<RepositoryRef> Github::queryHeadOid(const http::Context& ctx, const std::string& branch, int) {
  headQuery q;
  auto st = RetryRateLimited(ctx, *client_, [&](RateLimit& rl) -> Status {
    // Each attempt starts with an empty record, so no field of an earlier answer remains.
    q = headQuery{};
    auto s = client_->Query(ctx, graphql::Target::of(q),
                            {{"owner", graphql::String(Spec_.Owner)},
                             {"name", graphql::String(Spec_.Repository)},
                             {"qualifiedName", graphql::String(branch)}});
    // Handed over before the error is examined, because the retry loop wants the credit most of
    // all after a refusal.
    rl = q.RateLimit;
    // Other errors get a prefix that says where they arose. Rate-limit errors go to the retry loop
    // unchanged.
    if (!s && !client::IsRateLimitError(s.error())) return fail(errorf("unable to query GitHub API: %w", s.error()));
    return s;
  });
  if (!st) return fail(st.error());
  RepositoryRef out;
  out.ID = q.Repository.ID;
  if (q.Repository.Ref) out.HeadOid = q.Repository.Ref->Target.Oid;
  if (q.Repository.DefaultBranchRef) out.DefaultBranchOid = q.Repository.DefaultBranchRef->Target.Oid;
  return out;
}

Result<RepositoryRef> Github::GetLatestCommitHash(const http::Context& ctx, const std::string& branch) {
  return queryHeadOid(ctx, branch, 0);
}

// Describes the repository and how headRef compares with the ref given by qualifiedName. The
// answer is flattened into one record in which empty strings stand for absent parts.
Result<github::Repository> Github::queryRepository(const http::Context& ctx, const std::string& qualifiedName,
                                                   const std::string& headRef, int) {
  repositoryQuery q;
  auto st = RetryRateLimited(ctx, *client_, [&](RateLimit& rl) -> Status {
    q = repositoryQuery{};
    auto s = client_->Query(ctx, graphql::Target::of(q),
                            {{"owner", graphql::String(Spec_.Owner)},
                             {"name", graphql::String(Spec_.Repository)},
                             {"qualifiedName", graphql::String(qualifiedName)},
                             {"headRef", graphql::String(headRef)}});
    rl = q.RateLimit;
    return s;
  });
  if (!st) return fail(st.error());
  github::Repository out;
  out.ID = q.Repository.ID;
  out.Name = q.Repository.Name;
  out.Owner = q.Repository.Owner.Login;
  if (q.Repository.Parent) {
    out.ParentID = q.Repository.Parent->ID;
    out.ParentName = q.Repository.Parent->Name;
    out.ParentOwner = q.Repository.Parent->Owner.Login;
  }
  // Both levels can be null: the ref may not exist, or the comparison may be missing. In either
  // case Status stays empty, so an empty Status must not be read as "no difference".
  if (q.Repository.Ref && q.Repository.Ref->Compare) out.Status = q.Repository.Ref->Compare->Status;
  return out;
}

// Resolves a login to its ID and name. On a rate-limit error it waits and calls itself with the
// next attempt number, which allows MaxRetry + 1 user queries in total.
Result<userInfo> getUserInfo(const http::Context& ctx, client::Client& c, const std::string& login, int attempt) {
  userQuery q;
  auto st = c.Query(ctx, graphql::Target::of(q), {{"login", graphql::String(login)}});
  if (st) {
    log::Debugln(q.RateLimit.String());
    userInfo info{q.User.ID, q.User.Name};
    log::Debugf("%s %s", info.ID, info.Name);
    return info;
  }
  if (!client::IsRateLimitError(st.error())) return fail(st.error());
  // The refused query may not have returned a usable credit, so it is asked for separately to
  // learn how long to wait. If that fails too, the error is only logged and Pause gets whatever is
  // there.
  auto credit = queryRateLimit(c, ctx);
  if (!credit.status) log::Errorf("Error querying GitHub API rate limit: %s", credit.status.error().message());
  log::Debugln(credit.rateLimit ? credit.rateLimit->String() : std::string("<nil>"));
  // Checked after the credit was logged, so the log shows the last known state even when the
  // function gives up.
  if (attempt >= client::MaxRetry) return fail(std::string(kFinalAttemptFailed));
  log::Warningf("GitHub API rate limit exceeded. Retrying... (%d/%d)", attempt + 1, client::MaxRetry);
  Pause(credit.rateLimit, ctx);
  return getUserInfo(ctx, c, login, attempt + 1);
}

// Ties the Spec and Github types to the git helper shared by the forges. The text names this
// plugin in the error for a spec of another type.
core::pipeline::scm::Kind KindRow() {
  return git::kindRowOf<Spec, Github>("unable to merge GitHub spec with unknown object type");
}

}  // namespace korvatine::plugins::scms::github
