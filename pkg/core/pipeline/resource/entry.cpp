/*
 * Normalises the shared settings of a pipeline entry in place and reports problems through the log
 * alone, so callers get no error back. A deprecated setting is moved only when its replacement is
 * empty; otherwise the replacement wins. After a successful move a second call does nothing.
 */
#include "pkg/core/pipeline/resource/entry.hpp"

#include "lib/strings/strings.hpp"

namespace korvatine::core::pipeline::resource {

void LowercaseKind(ResourceConfig& rc) {
  // A kind of "Shell" is logged as written and then becomes "shell", the form used by the kind
  // table's keys.
  if (strings::ToLowerASCII(rc.Kind) != rc.Kind) {
    log::Warningf("kind value %q must be lowercase", rc.Kind);
    rc.Kind = strings::ToLowerASCII(rc.Kind);
  }
}

void MigrateSCMID(ResourceConfig& rc) {
  if (rc.DeprecatedSCMID.empty()) return;
  if (!rc.SCMID.empty()) {
    log::Warningf("%q and %q are mutually exclusive, ignoring %q", "scmID", "scmid", "scmID");
  } else {
    log::Warningf("%q is deprecated in favor of %q.", "scmID", "scmid");
    rc.SCMID = rc.DeprecatedSCMID;
    rc.DeprecatedSCMID.clear();
  }
}

void MigrateDependsOn(ResourceConfig& rc) {
  if (rc.DeprecatedDependsOn.empty()) return;
  if (!rc.DependsOn.empty()) {
    log::Warningf("\"depends_on\" is ignored in favor of \"dependson\".");
  } else {
    log::Warningf("\"depends_on\" is deprecated in favor of \"dependson\".");
    rc.DependsOn = rc.DeprecatedDependsOn;
  }
  // Cleared in both cases, so a value that lost to "dependson" is gone too and a second call stays
  // silent.
  rc.DeprecatedDependsOn.clear();
}

void MigrateSourceID(std::string& sourceID, std::string& deprecatedSourceID) {
  if (deprecatedSourceID.empty()) return;
  if (!sourceID.empty()) {
    log::Warningf("%q and %q are mutually exclusive, ignoring %q", "sourceID", "sourceid", "sourceID");
  } else {
    log::Warningf("%q is deprecated in favor of %q.", "sourceID", "sourceid");
    sourceID = deprecatedSourceID;
    deprecatedSourceID.clear();
  }
}

void LogMissing(const std::vector<std::string>& missing) {
  log::Errorf("missing value for parameter(s) [%q]", strings::Join(missing, ","));
}

}  // namespace korvatine::core::pipeline::resource
