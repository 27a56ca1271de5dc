#pragma once
// What the request actions of the forges (their pull requests, GitLab's
// merge requests) share: the settings, client and SCM each holds, the
// branches and repository its request joins, and what the action's report
// takes from a request found or opened.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/errors/errors.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/action/action.hpp"
#include "pkg/plugins/scms/git/forge.hpp"

namespace korvatine::plugins::scms::git {

/// The keys every request action has.
struct RequestOptions {
  /// The head of the request; the SCM's working branch by default.
  std::string SourceBranch;
  /// The base of the request; the SCM's target branch by default.
  std::string TargetBranch;
  /// The title; the action's title by default.
  std::string Title;
  /// Replaces the generated body.
  std::string Body;
};

/// What the report of an action shows of a request.
struct RequestShown {
  std::string Title;
  std::string Link;
  std::string Description;
};

/// The report's title, link and description from `request`.
void ShowRequest(core::reports::Action& report, const RequestShown& request);

/// The end of CheckActionExist: the error of `existing`, or with a request
/// found (R has `Shown()`) the debug line `detected` and the request in the report.
template <class R>
Status ShowExisting(const Result<std::optional<R>>& existing, const char* detected, core::reports::Action& report) {
  if (!existing) return fail(existing.error());
  if (*existing) {
    core::log::Debugf("%s", detected);
    ShowRequest(report, (*existing)->Shown());
  }
  return {};
}

/// The clean pass of an action that closes nothing: the debug line
/// "cleaning <what> is not yet supported. Feel free to open an issue to mark
/// your interest.".
Status CleaningNotSupported(const std::string& what);

/// A request action with settings S (deriving from RequestOptions), API client C and SCM handler Scm (a
/// ForgeHandler).
template <class S, class C, class Scm>
class RequestAction : public core::pipeline::action::ActionHandler {
 public:
  const S& spec() const { return spec_; }
  /// The title of the request: the settings' title, else the report's.
  std::string title(const core::reports::Action& report) const {
    return spec_.Title.empty() ? report.Title : spec_.Title;
  }

  /// The ends of the request; Owner is Azure DevOps' project.
  std::string SourceBranch, TargetBranch, Owner, Repository;

 protected:
  /// Which ends of the request a forge's branches hold.
  struct EndsFound {
    bool source = false, target = false;
  };
  /// Notes the branch `name` in `found`; true once both ends are found.
  bool sawBranch(const std::string& name, EndsFound& found) const {
    if (name == SourceBranch) found.source = true;
    if (name == TargetBranch) found.target = true;
    return found.source && found.target;
  }
  /// Whether both ends are found; each missing one is logged at `level`.
  bool bothEnds(const EndsFound& found, int level = core::log::LevelDebug) const {
    auto missing = [&](const std::string& branch) {
      if (core::log::Enabled(level))
        core::log::Message(level, format("Branch %q not found on remote repository %s/%s", branch, Owner, Repository));
    };
    if (!found.source) missing(SourceBranch);
    if (!found.target) missing(TargetBranch);
    return found.source && found.target;
  }

  /// The end of a kind's New: the handler H holding `spec`, `client` and
  /// `scm` (may be null), its ends those of the SCM (its working and target
  /// branch, and the (owner, repository) that `keys` gives of the SCM's
  /// settings, by default their own keys), each replaced by what `own` sets.
  template <class H, class Keys>
  static std::shared_ptr<H> make(S spec, C client, std::shared_ptr<Scm> scm, const RequestEnds& own,
                                 const Keys& keys) {
    std::pair<std::string, std::string> scmKeys;
    if (scm) scmKeys = keys(scm->spec());
    RequestEnds ends = resolveRequestEnds(scm.get(), scmKeys.first, scmKeys.second, own);
    auto h = std::make_shared<H>();
    h->SourceBranch = std::move(ends.SourceBranch);
    h->TargetBranch = std::move(ends.TargetBranch);
    h->Owner = std::move(ends.Owner);
    h->Repository = std::move(ends.Repository);
    h->spec_ = std::move(spec);
    h->client_ = std::move(client);
    h->scm_ = std::move(scm);
    return h;
  }
  template <class H>
  static std::shared_ptr<H> make(S spec, C client, std::shared_ptr<Scm> scm, const RequestEnds& own) {
    return make<H>(std::move(spec), std::move(client), std::move(scm), own,
                   [](const auto& scmSpec) { return std::pair{scmSpec.Owner, scmSpec.Repository}; });
  }

  S spec_;
  std::optional<C> client_;
  std::shared_ptr<Scm> scm_;
};

}  // namespace korvatine::plugins::scms::git
