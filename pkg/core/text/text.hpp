#pragma once
// Reaching file contents for resources: a whole text or one line from a local
// file, a "file://" location or a web address; writing a whole file or
// replacing one line (always through the atomic file write); whether a file
// or address exists.

#include <memory>
#include <string>
#include <string_view>

#include "lib/diff/diff.hpp"
#include "lib/errors/errors.hpp"
#include "pkg/core/httpclient/httpclient.hpp"

namespace korvatine::core::text {

/// Matched by the error of a web address answered 404 or 410.
inline const Error ErrNotFound("not found");

/// A web location answered with status 400 or above. Its error reads
/// "URL %q not found or in error, status %d" (the address masked).
struct httpStatusError {
  std::string url;  ///< masked
  int statusCode = 0;

  /// The error value: wraps ErrNotFound for 404 and 410; `as<httpStatusError>()` finds this record.
  Error error() const;
};

class TextRetriever {
 public:
  virtual ~TextRetriever() = default;
  /// True when the file or directory exists, or the address answers line 1
  /// with a status below 400.
  virtual bool FileExists(const std::string& location) = 0;
  /// The whole text of a file, "file://" location or web address.
  virtual Result<std::string> ReadAll(const std::string& location) = 0;
  /// Line `line` (from 1, without its line end); "" beyond the last line;
  /// the whole text for a number below 1.
  virtual Result<std::string> ReadLine(const std::string& location, int line) = 0;
  /// The client for every later web request.
  virtual void SetHttpClient(std::shared_ptr<httpclient::HTTPClient> client) = 0;
  /// Rewrites an existing file with line `lineNumber` replaced by `line`;
  /// every line then ends with a plain line feed.
  virtual Status WriteLineToFile(const std::string& line, const std::string& location, int lineNumber) = 0;
  /// Writes `content` as the whole file, creating missing parent directories.
  virtual Status WriteToFile(const std::string& content, const std::string& location) = 0;
};

/// The retriever every resource embeds. Used by one resource run at a time.
class Text : public TextRetriever {
 public:
  bool FileExists(const std::string& location) override;
  Result<std::string> ReadAll(const std::string& location) override;
  Result<std::string> ReadLine(const std::string& location, int line) override;
  void SetHttpClient(std::shared_ptr<httpclient::HTTPClient> client) override { httpClient = std::move(client); }
  Status WriteLineToFile(const std::string& line, const std::string& location, int lineNumber) override;
  Status WriteToFile(const std::string& content, const std::string& location) override;

 private:
  Result<std::string> readFromURL(const std::string& location, int line);
  /// Made on the first web request when none was set.
  std::shared_ptr<httpclient::HTTPClient> httpClient;
};

/// True when `text` is a web address rather than a file name: not a
/// "manifest://" path, not the name of an existing file or directory, an
/// absolute request address whose host (port included) is an IP address or
/// holds a dot.
bool IsURL(const std::string& text);

/// The unified diff of two texts ("" when equal).
inline std::string Diff(std::string_view fromName, std::string_view toName, std::string_view oldText,
                        std::string_view newText) {
  return diff::Diff(fromName, toName, oldText, newText);
}

}  // namespace korvatine::core::text
