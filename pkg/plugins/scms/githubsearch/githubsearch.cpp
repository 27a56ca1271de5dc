/*
 * Turns one search entry into a list of GitHub specs, one for each matching branch of the
 * repositories found. New decodes and checks the entry and settles the defaults; ScmsGenerator
 * then searches, lists the branches of one repository after another, filters them by pattern and
 * copies the entry's settings into the specs. Both kinds of listing go through cachedQuery, which
 * keeps results in a process-wide map behind a mutex. ScmsGenerator needs a client, so an object
 * built with a null one serves only for reading its settings.
 */
#include "pkg/plugins/scms/githubsearch/githubsearch.hpp"

#include <map>
#include <mutex>

#include "lib/format/format.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/scms/git/forge.hpp"
#include "pkg/plugins/scms/github/search.hpp"

namespace korvatine::plugins::scms::githubsearch {

namespace log = core::log;
using record::field;

namespace {

// What searches and branch listings found in this process, by cache key.
std::mutex queryResultsLock;
// Hold queryResultsLock while using the returned reference. Entries are not removed, so a branch
// created later is not seen under a key already present.
std::map<std::string, std::vector<std::string>>& queryResults() {
  static std::map<std::string, std::vector<std::string>> results;
  return results;
}

// Used only as part of the cache key. The text contains the private key, so it must not reach a
// log.
std::string appText(const std::optional<utils::github::app::Spec>& app) {
  if (!app) return "";
  return format("{ClientID:%s PrivateKey:%s PrivateKeyPath:%s InstallationID:%s ExpirationTime:%s}", app->ClientID,
                app->PrivateKey, app->PrivateKeyPath, app->InstallationID, app->ExpirationTime);
}

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  // decodeAs fills Spec through this table, so a new setting needs a line here. Marking Search as
  // required does not make decoding fail: an entry without it still reaches Validate, whose
  // message the caller sees.
  static const record::Fields<S> f{
      field("Search", &S::Search).doc("search is the GitHub search query for repositories").required().omitEmpty(),
      field("Limit", &S::Limit).doc("limit is the most repositories and branches to use, 10 by default; 0: no limit").omitEmpty(),
      field("Branch", &S::Branch).doc("branch is the regular expression branch names must match, ^main$ by default").omitEmpty(),
      field("Depth", &S::Depth).doc("depth limits the history of clones, fetches and pulls").omitEmpty(),
      field("WorkingBranchPrefix", &S::WorkingBranchPrefix)
          .doc("workingbranchprefix is the first part of the working branch name, korvatine by default")
          .omitEmpty(),
      field("WorkingBranchSeparator", &S::WorkingBranchSeparator)
          .doc("workingbranchseparator joins the parts of the working branch name, _ by default")
          .omitEmpty(),
      field("Directory", &S::Directory)
          .doc("directory holds the clones, each in <directory>/<owner>/<repository>")
          .omitEmpty(),
      field("Email", &S::Email).doc("email is the commit author e-mail").omitEmpty(),
      field("Token", &S::Token).doc("token is a personal access token").omitEmpty(),
      field("URL", &S::URL).doc("url is the GitHub or GitHub Enterprise address, the public service by default").omitEmpty(),
      field("Username", &S::Username).doc("username is the git user name paired with token").omitEmpty(),
      field("User", &S::User).doc("user is the commit author name").omitEmpty(),
      field("GPG", &S::GPG).doc("gpg is the OpenPGP key that signs local commits").omitEmpty(),
      field("Force", &S::Force).doc("force resets working branches and force-pushes diverged ones").omitEmpty(),
      field("CommitMessage", &S::CommitMessage).doc("commitmessage sets how commit messages are built").omitEmpty(),
      field("Submodules", &S::Submodules).doc("submodules clones the submodules too").omitEmpty(),
      field("WorkingBranch", &S::WorkingBranch).doc("workingbranch commits on working branches").omitEmpty(),
      field("CommitUsingAPI", &S::CommitUsingAPI).doc("commitusingapi creates commits through the GitHub API").omitEmpty(),
      field("App", &S::App).doc("app holds GitHub App credentials instead of token").omitEmpty(),
  };
  return f;
}

Status Spec::Validate() const {
  if (Search.empty()) return fail("GitHub search query is required");
  return {};
}

Result<std::unique_ptr<GitHubSearch>> GitHubSearch::New(const Value& value,
                                                        std::shared_ptr<github::client::Client> client) {
  auto s = record::decodeAs<Spec>(value);
  if (!s) return fail(s.error());
  if (auto st = s->Validate(); !st) return fail(st.error());
  std::unique_ptr<GitHubSearch> g(new GitHubSearch());
  g->spec_ = std::move(*s);
  // value_or replaces only an absent limit, so an explicit 0 survives and means no limit.
  g->limit_ = g->spec_.Limit.value_or(kDefaultLimit);
  g->branch_ = g->spec_.Branch.empty() ? kDefaultBranch : g->spec_.Branch;
  g->search_ = strings::TrimSpace(g->spec_.Search);
  g->client_ = std::move(client);
  return g;
}

Result<std::unique_ptr<GitHubSearch>> GitHubSearch::New(const Value& value) {
  // Decoding comes first, with no client, so a bad entry fails before one is created; the client
  // is then built from the decoded settings.
  auto g = New(value, nullptr);
  if (!g) return g;
  const Spec& s = (*g)->spec_;
  auto config = github::client::New(s.Username, s.Token, s.App, s.URL);
  if (!config) return fail(errorf("creating GitHub client: %w", config.error()));
  (*g)->client_ = config->Client;
  return g;
}

std::string GitHubSearch::Summary() const {
  return format("GitHub Advanced Search:\n\tQuery: %q\n\tBranch: %q\n\tLimit: %d", search_, branch_, limit_);
}

Result<std::vector<std::string>> GitHubSearch::cachedQuery(
    const std::string& key, const std::function<Result<std::vector<std::string>>()>& fetch) const {
  // Built by count because a "\0" literal converted to std::string would end up empty.
  const std::string nul(1, '\0');
  // NUL keeps neighbouring parts apart: without it URL "a" with user "bc" and URL "ab" with user
  // "c" would give one key. The credentials belong in it because what GitHub lists depends on who
  // asks.
  std::string cacheKey = strings::Join({spec_.URL, spec_.Username, spec_.Token, appText(spec_.App), key}, nul);
  // The fetch runs under the lock, so that concurrent callers with one key ask once.
  std::lock_guard<std::mutex> lock(queryResultsLock);
  if (auto it = queryResults().find(cacheKey); it != queryResults().end()) return it->second;
  // fetch must not call cachedQuery itself, because std::mutex is not recursive. A failure is
  // returned without being stored, so the next call with that key asks again.
  auto fetched = fetch();
  if (!fetched) return fetched;
  queryResults()[cacheKey] = *fetched;
  return fetched;
}

Result<std::vector<github::Spec>> GitHubSearch::ScmsGenerator(const http::Context& ctx) {
  // Compiled before any request, so a bad pattern costs no query.
  auto pattern = regexp::Regexp::Compile(branch_);
  if (!pattern) return fail(errorf("invalid branch regex %q: %w", branch_, pattern.error()));

  // The leading word separates searches from branch listings in the shared map. search_ is already
  // trimmed, so entries that differ only in outer blanks share a result.
  auto repositories = cachedQuery("search" + std::string(1, '\0') + search_, [&] {
    return github::SearchRepositories(*client_, search_, 0, ctx);
  });
  if (!repositories) return fail(errorf("failed generating spec: %w", repositories.error()));

  std::vector<github::Spec> specs;
  for (const auto& repository : *repositories) {
    log::Debugf("Processing GitHub repository: %s", repository);
    auto parts = strings::Split(repository, "/");
    // "o/r" splits into two parts; "no-slash" gives one and "a/b/c" three, and either fails the
    // whole call, dropping the specs built so far.
    if (parts.size() != 2) return fail(format("invalid repository format: %s", repository));
    const std::string& owner = parts[0];
    const std::string& name = parts[1];

    // The full list is cached before the pattern is applied, so entries with different patterns
    // can share it.
    auto branches = cachedQuery("branches" + std::string(1, '\0') + repository, [&] {
      return github::ListBranches(*client_, owner, name, 0, ctx);
    });
    if (!branches) return fail(errorf("failed generating GitHub scm: %w", branches.error()));

    for (const auto& b : *branches) {
      // The match is not anchored: release also takes prerelease and release-1.0, while the
      // default ^main$ takes main alone.
      if (!pattern->MatchString(b)) continue;
      github::Spec g;
      g.Owner = owner;
      g.Repository = name;
      g.Branch = b;
      g.Token = spec_.Token;
      g.URL = spec_.URL;
      g.Username = spec_.Username;
      // The shared search settings; one clone per repository below the given directory.
      git::copySearchOptions(spec_, g, {owner, name});
      g.CommitUsingAPI = spec_.CommitUsingAPI;
      g.App = spec_.App;
      specs.push_back(std::move(g));
      // Counts specs over all repositories, not per repository, right after each addition: with a
      // limit of 1 the first match returns before the next repository's branches are requested.
      // Zero and negative limits never stop the loop.
      if (limit_ > 0 && static_cast<int>(specs.size()) >= limit_) return specs;
    }
  }
  return specs;
}

}  // namespace korvatine::plugins::scms::githubsearch
