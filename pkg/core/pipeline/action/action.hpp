#pragma once
// What an action is for the rest of the system: the manifest record of one
// `actions` entry, the contract every pull- or merge-request plug-in
// implements, the kind table that maps an action kind to the forge whose SCM
// it needs, and the action of a pipeline with its handler.
//
//   action::Config c = ...;                       // decoded `actions` entry
//   if (auto st = c.Validate(); !st) ...          // lowers and migrates in place
//   auto a = action::New(c, pipeline.SCMs[c.ScmID]);
//   // a->Handler is null when the kind is not supported.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/resource/context.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/core/reports/action.hpp"

namespace korvatine::core::pipeline::action {

/// One `actions` entry.
struct Config {
  /// Title of the request; when empty the pipeline chooses one.
  std::string Title;
  /// The action kind; stored lower-cased after validation.
  std::string Kind;
  /// The kind's own settings, decoded by the handler's constructor.
  record::Any Spec;
  /// The `scms` entry the request is made for.
  std::string ScmID;
  /// Former form of `scmid`.
  std::string DeprecatedScmID;
  /// No link to the CI job in the request body.
  bool DisablePipelineURL = false;

  /// Lowers the kind, rewrites the deprecated kinds "github" and "gitea",
  /// migrates `scmID`; fails naming every missing key. Warnings do not fail.
  Status Validate();
  /// One alternative per action kind of the table, each fixing `kind` to
  /// its kind and `spec` to the schema of the kind's spec record.
  Value JSONSchema() const;

  static const record::Fields<Config>& fields() {
    using record::field;
    using C = Config;
    static const record::Fields<C> f{
        field("Title", &C::Title).doc("title of the pull or merge request").omitEmptyYAML(),
        field("Kind", &C::Kind).doc("the action kind").required().omitEmptyYAML(),
        field("Spec", &C::Spec).doc("the settings of the action kind").omitEmptyYAML(),
        field("ScmID", &C::ScmID).doc("identifier of the scm the request is made for").required().omitEmptyYAML(),
        field("DeprecatedScmID", &C::DeprecatedScmID).yaml("scmID").hidden().omitEmptyYAML(),
        field("DisablePipelineURL", &C::DisablePipelineURL)
            .doc("leave the link to the CI job out of the request")
            .omitEmptyYAML(),
    };
    return f;
  }
};

/// The contract of every pull- or merge-request plug-in.
class ActionHandler {
 public:
  virtual ~ActionHandler() = default;
  /// Looks up the open request of the working branch; when one exists,
  /// writes its address, title and body into the report's Link, Title and
  /// Description. An empty Link afterwards means no request exists.
  virtual Status CheckActionExist(const resource::Context& ctx, reports::Action& report) = 0;
  /// Closes the open request when it no longer carries a changed file;
  /// nothing happens without one.
  virtual Status CleanAction(const resource::Context& ctx, reports::Action& report) = 0;
  /// Renders the report as the request body, opens or updates the request
  /// and writes its address into Link. With `resetDescription` the body of
  /// an earlier run is replaced instead of merged.
  virtual Status CreateAction(const resource::Context& ctx, reports::Action& report, bool resetDescription) = 0;
};

/// One row of the action kind table.
struct Kind {
  /// The SCM kind an action of this kind must be made for.
  std::string ScmKind;
  /// Older kind names that select this row too (left out of the schema).
  std::vector<std::string> Aliases;
  /// Builds the handler from the action's `spec` settings and the SCM handler (never
  /// null; a local-checkout stand-in is already looked through). A handler
  /// of another forge gives ScmNotOfKind(ScmKind); decoding, validation and
  /// client errors are returned as they are.
  std::function<Result<std::shared_ptr<ActionHandler>>(const Value& spec,
                                                       const std::shared_ptr<scm::ScmHandler>& scm)>
      New;
  /// A fresh zero `Spec` record of the kind.
  std::function<record::Any()> ZeroSpec;
  /// The JSON schema of the kind's spec record; empty keeps the generic `spec`.
  std::function<Value()> SpecSchema;
};

/// The action kind table: kind to row, in kind order.
/// Every current action kind name to the schema of its `Spec` record, or to
/// none while the kind is not built.
std::map<std::string, std::optional<Value>> GetActionSpecSchemas();
std::map<std::string, Kind> Kinds();
/// Adds a row until the returned function is called (test kinds, fakes).
std::function<void()> RegisterKind(const std::string& kind, Kind row);

/// "scm is not of kind '<scmKind>'": the action's SCM has no handler of the
/// row's forge.
Error ScmNotOfKind(const std::string& scmKind);

/// The row of a handler H made by `H::New(spec, std::shared_ptr<ScmT>)` for
/// SCM handlers of type ScmT (of kind `scmKind`), whose spec record is S.
template <class H, class ScmT, class S>
Kind RowOf(std::string scmKind, std::vector<std::string> aliases = {}) {
  Kind k;
  k.ScmKind = scmKind;
  k.Aliases = std::move(aliases);
  k.New = [scmKind](const Value& spec, const std::shared_ptr<scm::ScmHandler>& handler)
      -> Result<std::shared_ptr<ActionHandler>> {
    auto typed = std::dynamic_pointer_cast<ScmT>(handler);
    if (!typed) return fail(ScmNotOfKind(scmKind));
    auto h = H::New(spec, std::move(typed));
    if (!h) return fail(h.error());
    return std::shared_ptr<ActionHandler>(*h);
  };
  k.ZeroSpec = [] { return record::Any::of(S{}); };
  k.SpecSchema = [] { return record::jsonSchema<S>(); };
  return k;
}

/// An action of a pipeline.
struct Action {
  /// The action title; New copies the configuration's `title`.
  std::string Title;
  action::Config Config;
  /// A copy of the pipeline's SCM named by `scmid`.
  scm::Scm Scm;
  /// Absent when the kind is not supported.
  std::shared_ptr<ActionHandler> Handler;
  /// The action report; empty when built.
  reports::Action Report;
  /// The request was created or updated in this run.
  bool Published = false;

  /// Rebuilds the handler after the configuration or SCM changed.
  Status Update();
  /// "kind|url|working branch|target branch|settings": actions with the same key
  /// make the same request. Empty when the SCM has no handler.
  std::string CleanupKey() const;

  /// Sets Handler from the kind table. A kind the table does not hold is
  /// logged and leaves no handler; a failure leaves Handler as it was.
  Status generateActionHandler();
};

/// The action of `config` on `scm`, its handler built; an empty Action and
/// the error when the handler cannot be built.
Result<Action> New(const Config& config, const scm::Scm& scm);

using scm::SpecValue;

}  // namespace korvatine::core::pipeline::action
