/*
 * Turns an `scms` entry into a handler and can fill such an entry from a clone on disk. New copies
 * the entry into an Scm, and GenerateSCM finds the row of its kind and calls the row's constructor
 * with the settings from SpecValue. AutoGuess reads the origin remote through a GitRemotes, picks
 * github or git, and layers environment and manifest settings over the guess. Both rest on the
 * kind table; the maker behind NewGitRemotes is separate shared state, guarded by a mutex.
 */
#include "pkg/core/pipeline/scm/scm.hpp"

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/jsonschema/jsonschema.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/kindtable.hpp"

namespace korvatine::core::pipeline::scm {

namespace {

// Used on the whole variable prefix, the entry's ID included: the ID "default" gives
// KORVATINE_SCM_DEFAULT.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The host of a remote address: a URL's host, else the host of the short
// form user@host:path.
Result<std::string> remoteHost(const std::string& address) {
  if (auto u = url::Parse(address)) return u->Hostname();
  std::string head = address.substr(0, address.find(':'));
  auto u = url::Parse("http://" + head);
  if (!u) return fail(u.error());
  return u->Hostname();
}

}  // namespace

std::map<std::string, Kind> Kinds() { return kindTable<Kind>().All(); }

// The listed names are seeded with an empty record first, so a kind without a row or a ZeroSpec
// still appears. Rows then replace the seeds and add kinds registered at run time.
std::map<std::string, record::Any> GetScmMapping() {
  std::map<std::string, record::Any> out;
  for (const char* kind : {"azuredevops", "azuredevopssearch", "bitbucket", "git", "gitea", "github", "gitlab", "stash",
                           "githubsearch", "gitlabsearch"})
    out[kind] = record::Any();
  for (const auto& [kind, row] : Kinds())
    if (row.ZeroSpec) out[kind] = row.ZeroSpec();
  return out;
}

Value Config::JSONSchema() const {
  return *jsonschema::AppendOneOfToJsonSchema(record::reflectSchema<Config>(), jsonschema::SpecSchemas(GetScmMapping()));
}

std::function<void()> RegisterKind(const std::string& kind, Kind row) {
  return kindTable<Kind>().Register(kind, std::move(row));
}

Value SpecValue(const record::Any& spec) {
  // A spec that is set but whose generic value is null holds a typed record, so it is encoded
  // under its YAML keys; otherwise the generic value is returned as it is.
  if (!spec.isNull() && spec.value().is_null()) return spec.encode(record::Encoding{record::Format::YAML, false});
  return spec.value();
}

// Collects the problems instead of stopping at the first: an empty, enabled entry reports both the
// missing kind and the missing spec, joined by a comma. The %w lets callers test for
// ErrWrongConfig.
Status Config::Validate() const {
  std::vector<std::string> problems;
  if (Disabled) {
    if (!Kind.empty()) problems.push_back("specified value for 'kind' found while SCM is disabled");
    if (!Spec.isNull()) problems.push_back("specified value for 'spec' found while SCM is disabled");
  } else {
    if (Kind.empty()) {
      problems.push_back("missing value for parameter 'kind'");
    } else {
      for (char c : Kind) {
        if (std::isupper(static_cast<unsigned char>(c))) {
          log::Warningf("The specified value for the parameter 'kind' (%q) should be lowercase", Kind);
          // One warning is enough, however many capitals the kind has.
          break;
        }
      }
    }
    if (Spec.isNull()) problems.push_back("missing value for parameter 'spec'");
  }
  if (problems.empty()) return {};
  return fail(errorf("%w: %s", ErrWrongConfig, strings::Join(problems, ",")));
}

namespace {

// Stands in until the git layer is installed: every question fails.
class NoGitRemotes : public GitRemotes {
 public:
  Result<std::map<std::string, std::string>> RemoteURLs(const std::string&) override {
    return fail(Error("no local git layer installed"));
  }
};

std::mutex gitRemotesMu;

// Callers hold gitRemotesMu. A function-local static is built on first use, so a maker can be
// installed even during static initialisation.
std::function<std::shared_ptr<GitRemotes>()>& gitRemotesMaker() {
  static std::function<std::shared_ptr<GitRemotes>()> make;
  return make;
}

}  // namespace

// The maker runs with the lock held, so it must not call NewGitRemotes or InstallGitRemotes
// itself: std::mutex cannot be locked twice by one thread.
std::shared_ptr<GitRemotes> NewGitRemotes() {
  std::lock_guard lock(gitRemotesMu);
  if (!gitRemotesMaker()) return std::make_shared<NoGitRemotes>();
  return gitRemotesMaker()();
}

void InstallGitRemotes(std::function<std::shared_ptr<GitRemotes>()> make) {
  std::lock_guard lock(gitRemotesMu);
  gitRemotesMaker() = std::move(make);
}

// Kind and Spec are written only in the last steps, so a failure on the way leaves the entry as it
// was.
Status Config::AutoGuess(const std::string& scmID, const std::string& repositoryDir, const std::string& checkoutDir,
                         GitRemotes& git) {
  auto remotes = git.RemoteURLs(repositoryDir);
  if (!remotes) return fail(remotes.error());
  std::map<std::string, std::string> shown;
  // Only this copy for the log is masked; the guess below works on the real address.
  for (const auto& [name, address] : *remotes) shown[name] = redact::URL(address);
  log::Debugf("Found the following remotes in %s: %s", repositoryDir, format("%v", shown));

  auto origin = remotes->find("origin");
  if (origin == remotes->end())
    return fail(format("no remote named 'origin' could be found in the repository %s", repositoryDir));
  const std::string& address = origin->second;
  auto host = remoteHost(address);
  if (!host) return fail(errorf("reading the host of the remote %s: %w", redact::URL(address), host.error()));

  std::string guessedKind;
  Value guessed = Value::object();
  if (*host == kGitHubHost) {
    std::string slashed = address;
    for (auto& c : slashed)
      if (c == ':') c = '/';
    auto pieces = strings::Split(slashed, "/");
    if (pieces.size() < 3) {
      // Shown from the masked address: a short remote can carry a password too.
      std::string masked = redact::URL(address);
      for (auto& c : masked)
        if (c == ':') c = '/';
      return fail(format("unable to parse the following GitHub remote URL: %s", format("%v", strings::Split(masked, "/"))));
    }
    std::string repository = pieces.back();
    if (repository.size() >= 4 && repository.compare(repository.size() - 4, 4, ".git") == 0)
      repository.resize(repository.size() - 4);
    guessedKind = "github";
    guessed["owner"] = pieces[pieces.size() - 2];
    guessed["repository"] = repository;
    guessed["directory"] = checkoutDir;
    guessed["branch"] = "main";
  } else {
    guessedKind = "git";
    guessed["url"] = address;
    guessed["branch"] = "main";
    guessed["directory"] = checkoutDir;
  }

  // scm::Kind is spelled out because inside Config the plain name Kind means the string member.
  auto row = kindTable<scm::Kind>().Find(guessedKind);
  if (!row || !row->Guess) return fail(format("scm of kind %q is not supported", guessedKind));
  auto spec = row->Guess(guessed);
  if (!spec) return fail(spec.error());
  (*spec)->MergeFromEnv(upper(format("KORVATINE_SCM_%s", scmID)));

  if (!Spec.isNull()) {
    // The settings a manifest writes arrive as a generic map: it is read as the
    // guessed kind's record and its fields win over the guess.
    auto differentType = [&] {
      return fail(format("the SCM discovered in the directory %q has a different type ('%s') than the specified SCM "
                         "configuration %q",
                         repositoryDir, guessedKind, scmID));
    };
    if (!Kind.empty() && Kind != guessedKind) return differentType();
    Value given = SpecValue(Spec);
    if (!given.is_object()) return differentType();
    // Decoding through the same Guess gives a record of the same kind, as Merge requires. Merge
    // copies non-empty fields, so a declared branch "dev" replaces "main", while a field left
    // empty keeps the value from the guess or the environment.
    auto declared = row->Guess(given);
    if (!declared) return fail(declared.error());
    if (auto st = (*spec)->Merge(**declared); !st) return fail(st.error());
  }
  Kind = guessedKind;
  Spec = (*spec)->ToAny();
  return {};
}

Status Scm::GenerateSCM() {
  // Cleared first, so that a disabled entry, a search kind or an error does not leave the handler
  // of an earlier call in place.
  Handler.reset();
  if (Config.Disabled) return {};
  auto row = kindTable<scm::Kind>().Find(Config.Kind);
  if (!row) return fail(format("scm of kind %q is not supported", Config.Kind));
  // This is success without a handler, so callers must check Handler before using it.
  if (!row->New) return {};
  auto handler = row->New(SpecValue(Config.Spec), PipelineID);
  if (!handler) return fail(handler.error());
  Handler = std::move(*handler);
  return {};
}

// A failed build gives the error and no Scm, while a disabled entry succeeds with an empty
// Handler.
Result<Scm> New(const Config& config, const std::string& pipelineID) {
  Scm s;
  s.Config = config;
  s.PipelineID = pipelineID;
  if (auto st = s.GenerateSCM(); !st) return fail(st.error());
  return s;
}

}  // namespace korvatine::core::pipeline::scm
