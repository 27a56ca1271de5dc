#pragma once
// Helpers shared by the operations of the git layer (not for other callers).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

namespace korvatine::plugins::utils::gitgeneric::detail {

/// "opening %q git directory: ..." unless `directory` holds a ".git" entry.
Status openRepository(const std::string& directory);
/// git in `directory`, with credentials for origin when either is set.
Result<GitOutput> git(const std::string& directory, const std::vector<std::string>& args,
                      const Credentials& credentials = {}, io::Writer* progress = nullptr);
/// The trimmed stdout of a successful run, else git's error.
Result<std::string> gitText(const std::string& directory, const std::vector<std::string>& args);
/// The full reference HEAD points to ("refs/heads/main"), or "HEAD" when detached.
Result<std::string> headReference(const std::string& directory);
/// The address of the remote "origin"; empty when there is none.
Result<std::string> originURL(const std::string& directory);
/// Credentials scoped to origin's address; empty when both are empty.
Result<Credentials> originCredentials(const std::string& directory, const std::string& username,
                                      const std::string& password);
/// "--depth N" for a positive depth, nothing for none or 0, an error for a negative one.
Result<std::vector<std::string>> depthArguments(std::optional<int> depth);
/// Logs a non-empty progress buffer at debug level as one line and empties it.
void logProgress(std::string& buffer);
/// The url of [remote "origin"] in the text of a configuration file when it
/// is written plainly; nullopt whenever git's own reading is needed
/// (includes, quoting, escapes, comments, no origin).
std::optional<std::string> originURLFromConfig(std::string_view text);
/// True when the run failed because the remote lacks the reference asked for.
bool isMissingRemoteRef(const GitOutput& output);

}  // namespace korvatine::plugins::utils::gitgeneric::detail
