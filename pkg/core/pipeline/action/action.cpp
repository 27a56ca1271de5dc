/*
 * Validates an `actions` entry, finds its row in the kind table and builds the handler that talks
 * to the forge. Validate edits the record in place, so it has to run before New for the rewritten
 * kind and scm id to take effect. New and Update both go through generateActionHandler, which
 * matches the row against the action's SCM before calling the row's constructor. The same table
 * feeds the JSON schema, and CleanupKey identifies actions that make the same request.
 */
#include "pkg/core/pipeline/action/action.hpp"

#include <algorithm>
#include <optional>

#include "lib/format/format.hpp"
#include "pkg/core/pipeline/kindtable.hpp"
#include "lib/unicode/unicode.hpp"
#include "pkg/core/jsonschema/jsonschema.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/scm/localcheckout.hpp"
#include "lib/strings/strings.hpp"

namespace korvatine::core::pipeline::action {

namespace {

// The row of `kind`: the row under that kind, else the row that accepts it
// as an older name.
std::optional<Kind> findKind(const std::string& kind) {
  // An exact name wins over an alias, so a row registered under a name that another row lists as
  // an alias is still found.
  if (auto row = kindTable<Kind>().Find(kind)) return row;
  auto kinds = Kinds();
  for (const auto& [name, row] : kinds)
    if (std::find(row.Aliases.begin(), row.Aliases.end(), kind) != row.Aliases.end()) return row;
  return std::nullopt;
}

}  // namespace

std::map<std::string, Kind> Kinds() { return kindTable<Kind>().All(); }

std::function<void()> RegisterKind(const std::string& kind, Kind row) {
  return kindTable<Kind>().Register(kind, std::move(row));
}

Error ScmNotOfKind(const std::string& scmKind) { return Error(format("scm is not of kind '%s'", scmKind)); }

Status Config::Validate() {
  std::vector<std::string> missing;
  if (Kind.empty()) missing.push_back("kind");
  // Lowering comes before the comparison below, so "GitHub" becomes "github" and then
  // "github/pullrequest", with one warning for each step.
  if (std::string lowered = unicode::toLower(Kind); lowered != Kind) {
    log::Warningf("kind value %q must be lowercase", Kind);
    Kind = lowered;
  }
  if (Kind == "github" || Kind == "gitea") {
    log::Warningf("The kind %q for actions is deprecated in favor of '%s/pullrequest'", Kind, Kind);
    Kind += "/pullrequest";
  }
  // This has to precede the check for an empty ScmID, so that an entry with only the former key
  // passes. The old field is cleared in both branches, and a second Validate does not warn again.
  if (!DeprecatedScmID.empty()) {
    if (!ScmID.empty()) {
      log::Warningf("deprecatedscmID: %q", DeprecatedScmID);
      log::Warningf("scmid: %q", ScmID);
      log::Warningf("%q and %q are mutually exclusive, ignoring %q", "scmid", "deprecatedscmID", "deprecatedscmID");
    } else {
      log::Warningf("%q is deprecated in favor of %q.", "scmID", "scmid");
      ScmID = DeprecatedScmID;
    }
    DeprecatedScmID.clear();
  }
  if (ScmID.empty()) missing.push_back("scmid");
  if (!missing.empty()) return fail(format("missing value for parameter(s) [%q]", strings::Join(missing, ",")));
  return {};
}

std::map<std::string, std::optional<Value>> GetActionSpecSchemas() {
  std::map<std::string, std::optional<Value>> out;
  // These kinds are seeded without a schema so that they are listed even when no row is
  // registered; the loop below overwrites those that have one.
  for (const char* kind : {"azuredevops/pullrequest", "github/pullrequest", "gitea/pullrequest", "stash/pullrequest",
                           "gitlab/mergerequest", "bitbucket/pullrequest"})
    out[kind] = std::nullopt;
  for (const auto& [kind, row] : Kinds()) {
    if (row.SpecSchema) out[kind] = row.SpecSchema();
    else if (row.ZeroSpec) out[kind] = row.ZeroSpec().schema();
    else out[kind] = std::nullopt;
  }
  return out;
}

Value Config::JSONSchema() const {
  // Each kind replaces `spec` and pins `kind`, both in the place the record gives them.
  return *jsonschema::AppendOneOfToJsonSchema(record::reflectSchema<Config>(), GetActionSpecSchemas());
}

Status Action::Update() { return generateActionHandler(); }

Status Action::generateActionHandler() {
  // The constructors cast to a concrete handler type, which a local-checkout wrapper would not
  // satisfy. Scm.Handler itself stays wrapped.
  std::shared_ptr<scm::ScmHandler> handler = scm::Unwrap(Scm.Handler);
  auto row = findKind(Config.Kind);
  if (!row) {
    log::Errorf("action of kind %q is not supported", Config.Kind);
    // An unsupported kind counts as success, so callers must test Handler for null before using
    // it.
    Handler.reset();
    return {};
  }
  // Kinds are compared before the handler is tested, so an SCM with neither kind nor handler is
  // reported as incompatible.
  if (Scm.Config.Kind != row->ScmKind)
    return fail(format("scm of kind %q is not compatible with action of kind %q", Scm.Config.Kind, Config.Kind));
  if (!handler) return fail(ScmNotOfKind(row->ScmKind));
  if (!row->New) return fail(format("action of kind %q has no handler constructor", Config.Kind));
  auto built = row->New(SpecValue(Config.Spec), handler);
  if (!built) return fail(built.error());
  // Handler is assigned only once construction has succeeded; the earlier returns with an error
  // leave the previous one in place.
  Handler = std::move(*built);
  return {};
}

std::string Action::CleanupKey() const {
  if (!Scm.Handler) return "";
  result::GitBranch branches = Scm.Handler->GetBranches();
  return format("%s|%s|%s|%s|%v", Config.Kind, Scm.Handler->GetURL(), branches.Working, branches.Target,
                SpecValue(Config.Spec));
}

Result<Action> New(const Config& config, const scm::Scm& scm) {
  Action a;
  a.Title = config.Title;
  a.Config = config;
  a.Scm = scm;
  if (auto st = a.generateActionHandler(); !st) return fail(st.error());
  return a;
}

}  // namespace korvatine::core::pipeline::action
