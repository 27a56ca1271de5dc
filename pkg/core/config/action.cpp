/*
 * Normalises an action entry in place before checking it, so later readers see only current kinds
 * and keys. A second call on the result logs no further warnings.
 */
#include "pkg/core/config/action.hpp"

#include <vector>

#include "lib/format/format.hpp"
#include "lib/unicode/unicode.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::pipeline::action {

Status Config::Validate() {
  std::vector<std::string> missing;
  if (Kind.empty()) {
    missing.push_back("kind");
  } else {
    std::string lowered = unicode::toLower(Kind);
    if (lowered != Kind) {
      log::Warningf("kind value %q must be lowercase", Kind);
      Kind = lowered;
    }
    // Compared after lower-casing, so "GitHub" becomes "github" and then "github/pullrequest".
    if (Kind == "github" || Kind == "gitea") {
      log::Warningf("The kind %q for actions is deprecated in favor of '%s/pullrequest'", Kind, Kind);
      Kind += "/pullrequest";
    }
  }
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
  // Checked after the merge, so an entry that has only the former key passes.
  if (ScmID.empty()) missing.push_back("scmid");
  if (missing.empty()) return {};
  std::string joined;
  for (size_t i = 0; i < missing.size(); ++i) joined += (i ? "," : "") + missing[i];
  // The names are quoted as one string: with both missing, the text ends in ["kind,scmid"].
  return fail(format("missing value for parameter(s) [%q]", joined));
}

}  // namespace korvatine::core::pipeline::action
