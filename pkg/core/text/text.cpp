#include "pkg/core/text/text.hpp"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/redact/redact.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::text {


namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string withoutFileScheme(const std::string& location) {
  return startsWith(location, "file://") ? location.substr(7) : location;
}

// The lines of a text, split at line feeds, a carriage return before the
// line feed dropped. Any length of line is kept.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Line n (from 1) of the text, or "" when it has fewer lines.
std::string getLine(std::string_view text, int n) {
  auto lines = splitLines(text);
  if (n < 1 || static_cast<size_t>(n) > lines.size()) return "";
  return std::string(lines[static_cast<size_t>(n) - 1]);
}

bool isIP(const std::string& host) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

Error httpStatusError::error() const {
  std::string message = format("URL %q not found or in error, status %d", url, statusCode);
  Error typed = Error::withPayload(message, *this);
  if (statusCode == 404 || statusCode == 410) return Error::wrapping(message, {typed, ErrNotFound});
  return typed;
}

bool IsURL(const std::string& text) {
  if (startsWith(text, "manifest://")) return false;
  struct stat st;
  if (::stat(text.c_str(), &st) == 0) return false;
  auto u = url::ParseRequestURI(text);
  if (!u) return false;
  return isIP(u->host) || u->host.find('.') != std::string::npos;
}

Result<std::string> Text::readFromURL(const std::string& location, int line) {
  if (!httpClient) httpClient = std::make_shared<http::Client>(httpclient::DefaultTransport());
  auto resp = httpClient->Do(http::NewRequest("GET", location));
  if (!resp) return fail(resp.error());
  const std::string masked = redact::URL(location);
  log::Debugf("HTTP GET to %q got a response with code %d", masked, resp->statusCode);
  if (resp->statusCode >= 400) {
    (void)resp->body->Close();
    log::Debugf("HTTP return code %d for URL %q", resp->statusCode, masked);
    return fail(httpStatusError{masked, resp->statusCode}.error());
  }
  if (line < 1) {
    log::Debugf("Reading content returned from the url %q", masked);
    return resp->ReadBody();
  }
  log::Debugf("Reading line %d of the content returned from url %q", line, masked);
  auto body = resp->ReadBody();
  if (!body) return std::string();
  return getLine(*body, line);
}

Result<std::string> Text::ReadAll(const std::string& location) {
  if (IsURL(location)) {
    log::Debugf("URL detected for location %q", redact::URL(location));
    return readFromURL(location, 0);
  }
  return fs::ReadRegularFile(withoutFileScheme(location));
}

Result<std::string> Text::ReadLine(const std::string& location, int line) {
  if (IsURL(location)) return readFromURL(location, line);
  auto content = fs::ReadRegularFile(withoutFileScheme(location));
  if (!content) return fail(content.error());
  if (line < 1) return content;
  return getLine(*content, line);
}

bool Text::FileExists(const std::string& location) {
  if (IsURL(location)) {
    log::Debugf("URL detected for file %q", redact::URL(location));
    return readFromURL(location, 1).has_value();
  }
  // "file://" names the same file here as in ReadAll.
  return fs::Exists(withoutFileScheme(location));
}

Status Text::WriteToFile(const std::string& content, const std::string& location) {
  // Written where ReadAll reads it: "file://" names the same file.
  std::string path = withoutFileScheme(location);
  if (!fs::IsAbs(path)) {
    auto wd = fs::Getwd();
    if (!wd) return fail(wd.error());
    path = fs::Join(*wd, path);
  }
  if (auto made = fs::MkdirAll(fs::Dir(path), 0777); !made) return made;
  return fs::WriteFile(path, content, 0666);
}

Status Text::WriteLineToFile(const std::string& line, const std::string& location, int lineNumber) {
  auto current = ReadAll(location);
  if (!current) return fail(current.error());
  std::string path = withoutFileScheme(location);
  // Only an existing file is rewritten; nothing is created here.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(fs::PathError("open", path, errno));
  std::string out;
  out.reserve(current->size() + line.size() + 1);
  int i = 0;
  for (std::string_view l : splitLines(*current)) {
    ++i;
    out += i == lineNumber ? std::string_view(line) : l;
    out += '\n';
  }
  return fs::WriteFile(path, out);
}

}  // namespace korvatine::core::text
