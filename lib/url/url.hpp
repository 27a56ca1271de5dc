#pragma once
// URLs as Go's net/url reads and writes them: the same parse errors, the same
// escaping and the same re-serialised text, so addresses compare, print and
// resolve the way users of Go tools know. Also the masking of credentials in
// addresses before they are shown anywhere.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::url {

/// The user name and optional password of an address.
struct Userinfo {
  std::string username;
  std::string password;
  bool passwordSet = false;

  /// "name" or "name:password", escaped as in an address.
  std::string String() const;
  bool operator==(const Userinfo&) const = default;
};

/// A parsed address. `path` and `fragment` are decoded; `rawPath` and
/// `rawFragment` keep the written form when it differs from the default
/// encoding; `rawQuery` is kept as written, without "?".
struct URL {
  std::string scheme;  ///< lower-cased
  std::string opaque;  ///< data after "scheme:" when it does not start with "/"
  std::optional<Userinfo> user;
  std::string host;  ///< host or host:port
  std::string path;
  std::string rawPath;
  bool omitHost = false;    ///< "scheme:/path": no "//" to write back
  bool forceQuery = false;  ///< a final "?" with nothing after it
  std::string rawQuery;
  std::string fragment;
  std::string rawFragment;

  /// The address in its canonical text form.
  std::string String() const;
  /// The host without port or IPv6 brackets.
  std::string Hostname() const;
  /// The port ("" when none).
  std::string Port() const;
  /// The path as written in an address.
  std::string EscapedPath() const;
  /// The fragment as written in an address.
  std::string EscapedFragment() const;
  /// True when the address has a scheme.
  bool IsAbs() const { return !scheme.empty(); }
  /// Path and query as sent in a request line ("/" when empty).
  std::string RequestURI() const;
  /// The address `ref` resolved against this one (RFC 3986 section 5.2).
  URL ResolveReference(const URL& ref) const;
  /// Parses `ref` and resolves it against this address.
  Result<URL> Parse(const std::string& ref) const;
};

/// Parses an absolute or relative address (a "#fragment" allowed). Errors read
/// "parse %q: %s" with user information masked in the quoted text.
Result<URL> Parse(const std::string& rawURL);
/// Parses an address as received in a request: absolute, or an absolute path;
/// no fragment.
Result<URL> ParseRequestURI(const std::string& rawURL);

/// Escapes for a query component ("a b" -> "a+b").
std::string QueryEscape(std::string_view s);
/// Escapes for a path segment ("a/b" -> "a%2Fb").
std::string PathEscape(std::string_view s);
/// Reverses QueryEscape ("+" is a blank).
Result<std::string> QueryUnescape(std::string_view s);
/// Reverses PathEscape.
Result<std::string> PathUnescape(std::string_view s);

/// Query parameters, keys in sorted order.
class Values {
 public:
  /// The first value of `key`, or "".
  std::string Get(const std::string& key) const;
  void Set(const std::string& key, std::string value);
  void Add(const std::string& key, std::string value);
  void Del(const std::string& key);
  bool Has(const std::string& key) const { return values_.count(key) > 0; }
  /// "a=1&b=x+y", keys sorted, values in the order added.
  std::string Encode() const;
  const std::map<std::string, std::vector<std::string>>& all() const { return values_; }

 private:
  std::map<std::string, std::vector<std::string>> values_;
};
/// Parses "a=1&b=2"; the first malformed escape is reported, the other pairs kept.
Result<Values> ParseQuery(std::string_view query);

/// The text that replaces user information in masked addresses.
inline constexpr std::string_view kMaskedUserinfo = "****:****@";

/// An address safe to show: one with user information comes back as scheme,
/// "://", "****:****@", host and path, without query and fragment; any other
/// parsable address in its canonical form. A text that does not parse comes
/// back unchanged, except that anything between a "scheme://" (any scheme, any
/// case) and the last "@" is masked, so a malformed address never shows a
/// password.
std::string Redact(std::string_view address);

/// Free text (an error message, a command's output) with the user information
/// of every address in it masked: after a "scheme://" (any scheme, any case),
/// the authority (up to the first "/", "?", "#" or blank) up to its last "@"
/// becomes "****:****@". An "@" in a path or in later text stays, except
/// after a "user:secret" whose secret holds a raw "/", "?", "#" or blank:
/// then the line's next "@" ends the user information.
std::string RedactText(std::string_view text);

/// Free text with the value of every query parameter whose name speaks of a
/// secret (key, token, secret, password, auth, session, credential; not
/// author or keyword), as in "?ref=v1&sshkey=...", replaced by "****"; a
/// parameter is a "?" or "&", a name, "=" and a value up to the next "&",
/// "#", quote or blank.
std::string RedactQuerySecrets(std::string_view text);

}  // namespace korvatine::url
