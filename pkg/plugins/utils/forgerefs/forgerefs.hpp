#pragma once
// The common behaviour of the forge tag and branch resources (GitLab, Gitea,
// Bitbucket Server): their settings and field table, a source that picks a
// name from the repository's list with the version filter, a condition that
// looks for one name, no release notes and no target. Each kind brings its
// listing, its checks and its own wording.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/redact/redact.hpp"
#include "lib/timefmt/time.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

namespace korvatine::plugins::utils::forgerefs {

using Filter = core::versionfilter::Filter;

/// The settings of a forge tag or branch kind; each kind's field table names
/// the keys it takes (Password: Bitbucket Server; Age: GitLab).
struct Spec {
  std::string URL;
  std::string Username;
  /// Secrets: never logged or reported.
  std::string Token;
  std::string Password;
  /// The owner (Bitbucket Server: the project key).
  std::string Owner;
  std::string Repository;
  Filter VersionFilter;
  core::age::Spec Age;
  /// The tag (tag kinds) or branch (branch kinds) a condition looks for; default: the source value.
  std::string Tag;
  std::string Branch;
};

/// The descriptions of a kind's keys; a null `password` or `age`: the kind has no such key.
struct SpecDocs {
  const char* url;
  bool urlRequired = true;
  const char* username;
  const char* token;
  const char* password = nullptr;
  const char* owner;
  const char* repository = "repository is the repository name";
  const char* age = nullptr;
};

/// The field table of S (deriving from Spec): url, username, token,
/// password, owner, repository, versionfilter, age, then tag (tagKind) or branch.
template <class S>
record::Fields<S> specFields(const SpecDocs& docs, bool tagKind) {
  using record::field;
  std::vector<record::Field<S>> f;
  auto url = field<S, std::string>("URL", &S::URL).doc(docs.url);
  if (docs.urlRequired) url = std::move(url).required();
  f.push_back(std::move(url).omitEmpty());
  f.push_back(field<S, std::string>("Username", &S::Username).doc(docs.username).omitEmpty());
  f.push_back(field<S, std::string>("Token", &S::Token).doc(docs.token).omitEmpty());
  if (docs.password) f.push_back(field<S, std::string>("Password", &S::Password).doc(docs.password).omitEmpty());
  f.push_back(field<S, std::string>("Owner", &S::Owner).doc(docs.owner).required().omitEmpty());
  f.push_back(field<S, std::string>("Repository", &S::Repository).doc(docs.repository).required().omitEmpty());
  f.push_back(field<S, Filter>("VersionFilter", &S::VersionFilter)
                  .doc("versionfilter picks the name the source returns")
                  .omitEmpty());
  if (docs.age) f.push_back(field<S, core::age::Spec>("Age", &S::Age).doc(docs.age).omitEmpty());
  f.push_back(tagKind ? field<S, std::string>("Tag", &S::Tag)
                            .doc("tag is the tag a condition looks for; default: the source value")
                            .omitEmpty()
                      : field<S, std::string>("Branch", &S::Branch)
                            .doc("branch is the branch a condition looks for; default: the source value")
                            .omitEmpty());
  return record::Fields<S>(std::move(f));
}

/// Nothing when `valid` holds and the owner and repository are set; else
/// the error lines (that of `valid` only when `logInvalid`, then "missing
/// parameter(s) [...]") and the error `failure`.
Status requireRepository(const Spec& spec, const Status& valid, bool logInvalid, const std::string& failure);

/// The settings of one kind: its key descriptions `Docs`, its tag (`tagKind`) or branch key.
template <const SpecDocs& Docs, bool tagKind>
struct KindSpec : Spec {
  static const record::Fields<KindSpec>& fields() {
    static const auto f = specFields<KindSpec>(Docs, tagKind);
    return f;
  }
};

/// The settings as S shows them: the address masked, no user name and no secrets.
template <class S>
record::Any maskedReport(const Spec& spec) {
  S out;
  static_cast<Spec&>(out) = spec;
  out.URL = redact::URL(spec.URL);
  out.Username.clear();
  out.Token.clear();
  out.Password.clear();
  return record::Any::of(out);
}

/// The wording and the small differences of one kind.
struct Wording {
  /// Condition with an SCM handler: a warning, or (scmFails) the error.
  std::string scmText;
  bool scmFails = false;
  /// Condition: wraps the listing error ("%w"); empty: the error itself.
  std::string conditionSearchError;
  /// Condition on an empty list: the message, or (emptyFails) the error.
  std::string conditionEmpty;
  bool conditionEmptyFails = false;
  /// Condition passed; gets the name found.
  std::function<std::string(const std::string& name)> found;
  /// Condition not passed; gets the wanted name.
  std::function<std::string(const std::string& wanted, const Filter&)> notFound;

  /// Source: the error of a failed listing.
  std::function<Error(const Error&)> sourceSearchError;
  /// Source skipped when the age window leaves nothing ("" : no window).
  std::string ageSkipped;
  /// Source: before failing on an empty list, an info line ("" for none).
  std::string emptyInfo;
  std::string sourceEmpty;
  std::function<std::string(const std::string& value, const Filter&)> success;
  std::function<std::string(const Filter&)> sourceNotFound;
  std::function<Error(const Error&, const Filter&)> filterError;
  std::string target;
};

/// A tag or branch resource over a listing (withWindow: apply the settings' age window).
class RefResource : public core::pipeline::resource::Resource {
 public:
  using Listing = std::function<Result<std::vector<std::string>>(bool withWindow)>;

  /// `wanted` is the name a condition looks for; empty: the source value.
  RefResource(Wording wording, Filter filter, Listing list, std::function<record::Any()> report, std::string wanted)
      : wording_(std::move(wording)),
        filter_(std::move(filter)),
        list_(std::move(list)),
        report_(std::move(report)),
        wanted_(std::move(wanted)) {}

  Status Condition(const core::pipeline::resource::Context& ctx, const std::string& source,
                   core::pipeline::scm::ScmHandler* scm, const core::pathresolver::Resolver& resolver, bool& pass,
                   std::string& message) override;
  record::Any ReportConfig() override { return report_(); }
  Status Source(const core::pipeline::resource::Context& ctx, const core::pathresolver::Resolver& resolver,
                core::result::Source& result) override;
  Status Target(const core::pipeline::resource::Context& ctx, const std::string& source,
                core::pipeline::scm::ScmHandler* scm, const core::pathresolver::Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

  const Filter& versionFilter() const { return filter_; }
  const core::versionfilter::Version& foundVersion() const { return foundVersion_; }

 private:
  Wording wording_;
  Filter filter_;
  Listing list_;
  std::function<record::Any()> report_;
  std::string wanted_;
  core::versionfilter::Version foundVersion_;
};

/// The end of a tag or branch kind's New: the version filter of `spec`
/// initialised, then the resource R listing with `list`, shown by `report`,
/// looking for `wanted` as a condition.
template <class R>
Result<std::unique_ptr<R>> newRef(Spec spec, std::string wanted, Wording wording,
                                  std::function<Result<std::vector<std::string>>(const Spec&, bool withWindow)> list,
                                  std::function<record::Any(const Spec&)> report) {
  auto [filter, st] = spec.VersionFilter.Init();
  if (!st) return fail(st.error());
  spec.VersionFilter = filter;
  return std::make_unique<R>(
      std::move(wording), spec.VersionFilter, [list, spec](bool withWindow) { return list(spec, withWindow); },
      [report, spec] { return report(spec); }, std::move(wanted));
}

/// One entry of a dated listing; a zero Date means undated.
struct DatedName {
  std::string Name;
  timefmt::Time Date;
};

/// The names of `entries` inside `window` (all of them without a window),
/// with the debug lines for undated and outside entries ("tag", "branch").
/// With a window, entries but none taken: ErrNoVersionMatchingAge wrapped
/// as "%w for the GitLab <plural> of <project>".
Result<std::vector<std::string>> Windowed(const std::vector<DatedName>& entries, const core::age::Spec& window,
                                          const std::string& noun, const std::string& plural,
                                          const std::string& project);

/// The time of a JSON text member in RFC 3339; zero when absent or unreadable.
timefmt::Time TimeOf(const Value& object, const char* key);
/// A JSON text member; "" when absent.
std::string TextOf(const Value& object, const char* key);

}  // namespace korvatine::plugins::utils::forgerefs
