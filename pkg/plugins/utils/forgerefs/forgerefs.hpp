#pragma once
// The common behaviour of the forge tag and branch resources (GitLab, Gitea,
// Bitbucket Server): a source that picks a name from the repository's list
// with the version filter, a condition that looks for one name, no release
// notes and no target. Each kind brings its listing and its own wording.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/timefmt/time.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

namespace korvatine::plugins::utils::forgerefs {

using Filter = core::versionfilter::Filter;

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

  RefResource(Wording wording, Filter filter, Listing list, std::function<record::Any()> report,
              std::function<std::string(const std::string& source)> wanted)
      : wording_(std::move(wording)),
        filter_(std::move(filter)),
        list_(std::move(list)),
        report_(std::move(report)),
        wanted_(std::move(wanted)) {}

  std::optional<core::result::Changelogs> Changelog(const std::string&, const std::string&) override {
    return std::nullopt;
  }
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
  std::function<std::string(const std::string&)> wanted_;
  core::versionfilter::Version foundVersion_;
};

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
