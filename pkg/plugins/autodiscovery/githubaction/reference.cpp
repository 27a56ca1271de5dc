/*
 * Turns the text of a `uses` value into forge address, owner, repository, folder and reference,
 * and reads the version comment behind such a value. parseActionName sorts out container images
 * and local paths by prefix before it treats the rest as an address; an empty Kind in its result
 * means the text was not understood. lineCommentAfter finds the raw comment from the parsed node's
 * end offset, and parseActionDigestComment cuts such a comment down to its first word. The
 * functions share no state.
 */
#include "pkg/plugins/autodiscovery/githubaction/reference.hpp"

#include <vector>

#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::autodiscovery::githubaction {

namespace log = ::korvatine::core::log;

namespace {

// Empty pieces are kept, so `a//b` gives three and the later check can see the empty repository.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string join(const std::vector<std::string>& parts, size_t from) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += '/';
    out += parts[i];
  }
  return out;
}

// Spelled out because `std::isspace` is undefined for negative `char` values, which bytes of UTF-8
// text can be.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

ActionName parseActionName(std::string_view uses) {
  ActionName out;
  if (uses.starts_with("docker://")) {
    out.URL = std::string(uses.substr(9));
    out.Kind = kKindDocker;
    return out;
  }
  if (uses.starts_with("./")) {
    out.Kind = kKindLocal;
    return out;
  }

  auto pieces = split(uses, '@');
  std::string name = pieces.size() == 2 ? pieces[0] : std::string(uses);
  std::string reference = pieces.size() == 2 ? pieces[1] : std::string();

  auto u = url::Parse(name);
  if (!u) {
    log::Debugf("parsing URL: %s", u.error().message());
    return {};
  }
  std::string_view path = u->path;
  if (path.starts_with("/")) path.remove_prefix(1);
  auto parts = split(path, '/');
  if (parts.size() < 2) return {};

  std::string host;
  std::string repoPath(path);
  // Without a scheme the host is still the first path segment, and a dot marks it:
  // `forge.example/owner/repo` gives the host `forge.example` and the path `owner/repo`.
  if (parts[0].find('.') != std::string::npos) {
    host = parts[0];
    repoPath = join(parts, 1);
  }
  std::string base = u->host.empty() ? host : u->host;
  if (!base.empty() && !u->scheme.empty()) base = u->scheme + "://" + base;

  auto repo = split(repoPath, '/');
  // An empty owner or repository ("a//b", "host/owner/") names no action.
  if (repo.size() < 2 || repo[0].empty() || repo[1].empty()) {
    log::Debugf("unexpected action name %q", name);
    return {};
  }
  out.URL = base;
  out.Owner = repo[0];
  out.Repository = repo[1];
  out.Directory = join(repo, 2);
  out.Reference = reference;
  out.Kind = kKindDefault;
  return out;
}

std::string lineCommentAfter(std::string_view text, const yaml::Node& node) {
  if (!node.isScalar() || node.style == yaml::Style::Literal || node.style == yaml::Style::Folded) return "";
  size_t i = node.end;
  if (i > text.size()) return "";
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // A comment must be set off from the value; "a#b" is one plain scalar.
  if (i >= text.size() || text[i] != '#' || i == node.end) return "";
  // Stopping at a carriage return too keeps it out of the comment in files with CRLF line ends.
  size_t end = text.find_first_of("\r\n", i);
  std::string_view comment = text.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
  if (comment.starts_with(" ")) comment.remove_prefix(1);
  return std::string(comment);
}

std::string parseActionDigestComment(std::string_view comment) {
  size_t i = 0;
  while (i < comment.size() && blank(comment[i])) ++i;
  size_t end = i;
  while (end < comment.size() && !blank(comment[end])) ++end;
  return std::string(comment.substr(i, end - i));
}

}  // namespace korvatine::plugins::autodiscovery::githubaction
