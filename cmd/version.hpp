#pragma once
// The program's own version: the `version` output, the check of a manifest's
// minimum version, and the check for a newer published release.

#include <functional>
#include <string>

#include "lib/errors/errors.hpp"

namespace korvatine::cmd {

/// The release number the program was built as (empty in a development build).
const std::string& Version();
/// When the program was built (RFC 3339), empty when the build did not say.
const std::string& BuildTime();

/// Logs the version block: application, toolchain and build time.
void Show(const std::string& version, const std::string& buildTime);

/// True when `programVersion` is at least `requiredVersion`. An empty program
/// version (development build) is always recent enough; the first time, a
/// warning says so. Unparsable versions are errors.
Result<bool> IsGreaterThan(const std::string& programVersion, const std::string& requiredVersion);
/// Makes the next development-build call warn again (tests).
void ResetDevWarningForTesting();

/// A semantic version read leniently: optional "v", minor and patch optional.
struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string prerelease, metadata;
  /// major.minor.patch[-prerelease][+metadata], no "v".
  std::string String() const;
};
Result<SemVer> parseSemVer(const std::string& text);
/// Precedence: -1, 0 or 1; metadata is ignored, a prerelease sorts lower.
int compareSemVer(const SemVer& a, const SemVer& b);

/// Fetches a URL: the body, or an error; an error that happened while the
/// body was being read carries BodyReadError.
using HttpGet = std::function<Result<std::string>(const std::string& url)>;
struct BodyReadError {};
/// GET with libcurl, at most 10 seconds, redirects followed (at most 10).
Result<std::string> curlGet(const std::string& url);

/// Where and how the newer-release check asks.
struct ReleaseCheck {
  std::string indexURL;  // empty: no check
  std::string notesURL;  // base of the release-notes pages
  std::string version;   // the running program's
  HttpGet get;
};
/// Asks the release index for the latest release and announces it when it
/// is newer. Fetch and decode failures are returned; unparsable versions
/// are only warned about.
Status CheckLatestPublishedVersion(const ReleaseCheck& check);

}  // namespace korvatine::cmd
