#pragma once
// The `version` output and the check for a newer published release.

#include <functional>
#include <string>

#include "lib/errors/errors.hpp"

namespace korvatine::cmd {

/// When the program was built (RFC 3339), empty when the build did not say.
const std::string& BuildTime();

/// Logs the version block: application, toolchain and build time.
void Show(const std::string& version, const std::string& buildTime);

/// Fetches a URL: the body, or an error; an error that happened while the
/// body was being read carries BodyReadError.
using HttpGet = std::function<Result<std::string>(const std::string& url)>;
struct BodyReadError {};
/// GET through the shared HTTP client (retries, at most one request a
/// second), given up after 10 seconds.
Result<std::string> releaseIndexGet(const std::string& url);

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
