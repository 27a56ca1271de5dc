/*
 * Scans registry headers and token answers by hand. The challenge helpers share one cursor, passed
 * by reference: each leaves it just past what it consumed, and ParseChallenges goes back by
 * restoring a saved index. In the header parsers malformed text ends the scan without an error,
 * while ParseTokenResponse reports bad input as a failure.
 */
#include "lib/oci/auth.hpp"

#include <cctype>

#include "lib/json/json.hpp"
#include "lib/strings/strings.hpp"

namespace korvatine::oci {

namespace {

void skipSpace(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// The slash is accepted on top of the HTTP token characters, so an unquoted a/b is read whole. '='
// must stay out, since it is what separates a name from its value. The cast is needed because
// isalnum is undefined for negative char values.
bool tokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~/").find(c) != std::string_view::npos;
}

std::string token(std::string_view s, size_t& i) {
  size_t start = i;
  while (i < s.size() && tokenChar(s[i])) ++i;
  return std::string(s.substr(start, i - start));
}

// A quoted string at s[i] == '"'; false when unterminated.
bool quoted(std::string_view s, size_t& i, std::string& out) {
  ++i;
  while (i < s.size()) {
    char c = s[i++];
    if (c == '"') return true;
    // A backslash makes the next character literal, so an escaped quote is added to the value and
    // does not end it.
    if (c == '\\' && i < s.size()) c = s[i++];
    out += c;
  }
  return false;
}

}  // namespace

std::vector<Challenge> ParseChallenges(std::string_view s) {
  std::vector<Challenge> out;
  size_t i = 0;
  while (i < s.size()) {
    skipSpace(s, i);
    while (i < s.size() && s[i] == ',') {
      ++i;
      skipSpace(s, i);
    }
    std::string scheme = token(s, i);
    if (scheme.empty()) break;
    Challenge c{strings::ToLowerASCII(scheme), {}};
    // Parameters: name=value pairs separated by commas, until a token that
    // is not followed by "=" starts the next challenge.
    while (true) {
      skipSpace(s, i);
      size_t save = i;
      std::string name = token(s, i);
      skipSpace(s, i);
      if (name.empty() || i >= s.size() || s[i] != '=') {
        // The name was read on trial. In 'Bearer a=1, Basic b=2' the word Basic has no '=' after
        // it, so the cursor returns to its start and the outer loop reads it as a scheme.
        i = save;
        break;
      }
      ++i;
      skipSpace(s, i);
      std::string value;
      if (i < s.size() && s[i] == '"') {
        if (!quoted(s, i, value)) {
          // The unterminated value is dropped, but the challenge keeps the parameters read before
          // it.
          out.push_back(std::move(c));
          return out;
        }
      } else {
        value = token(s, i);
      }
      // A repeated parameter name overwrites the earlier value.
      c.Params[strings::ToLowerASCII(name)] = value;
      skipSpace(s, i);
      if (i < s.size() && s[i] == ',') ++i;
    }
    out.push_back(std::move(c));
    if (i < s.size() && !tokenChar(s[i]) && s[i] != ',' && s[i] != ' ') break;
  }
  return out;
}

Result<std::string> ParseTokenResponse(std::string_view body) {
  auto v = json::Parse(body);
  if (!v || !v->is_object()) return fail("token response is not a JSON object");
  // An empty string counts as missing, so an empty "token" still lets "access_token" answer.
  for (const char* key : {"token", "access_token"})
    if (auto it = v->find(key); it != v->end() && it->is_string() && !it->get<std::string>().empty())
      return it->get<std::string>();
  return fail("token response holds no token");
}

std::optional<std::string> NextLink(std::string_view header) {
  size_t i = 0;
  while (i < header.size()) {
    size_t open = header.find('<', i);
    if (open == std::string_view::npos) return std::nullopt;
    size_t close = header.find('>', open);
    if (close == std::string_view::npos) return std::nullopt;
    std::string target(header.substr(open + 1, close - open - 1));
    size_t end = header.find(',', close);
    // A comma inside a quoted parameter does not end the entry.
    size_t q = close;
    bool inQuote = false;
    for (q = close + 1; q < header.size(); ++q) {
      if (header[q] == '"') inQuote = !inQuote;
      else if (header[q] == ',' && !inQuote) break;
    }
    end = q;
    // Only the parameters are lowered for comparison; the target was cut from the original header
    // and keeps its case.
    std::string params = strings::ToLowerASCII(std::string(header.substr(close + 1, end - close - 1)));
    // The text rel may also turn up inside another parameter, such as a title, so the search goes
    // on until an occurrence is followed by '=' and lists next.
    size_t r = params.find("rel");
    while (r != std::string::npos) {
      size_t j = r + 3;
      while (j < params.size() && params[j] == ' ') ++j;
      if (j < params.size() && params[j] == '=') {
        ++j;
        while (j < params.size() && params[j] == ' ') ++j;
        std::string value;
        if (j < params.size() && params[j] == '"') {
          size_t e = params.find('"', j + 1);
          value = params.substr(j + 1, e == std::string::npos ? std::string::npos : e - j - 1);
        } else {
          size_t e = params.find_first_of("; ", j);
          value = params.substr(j, e == std::string::npos ? std::string::npos : e - j);
        }
        // rel may list several relation types.
        size_t p = 0;
        // Whole words are compared: "first next" matches, "nextpage" does not.
        while (p < value.size()) {
          size_t sp = value.find(' ', p);
          if (value.substr(p, sp == std::string::npos ? std::string::npos : sp - p) == "next") return target;
          if (sp == std::string::npos) break;
          p = sp + 1;
        }
      }
      r = params.find("rel", r + 3);
    }
    // Continues after the separating comma; at the end of the header this passes its size and
    // stops the loop.
    i = end + 1;
  }
  return std::nullopt;
}

std::string RepositoryScope(const std::string& repository, const std::vector<std::string>& actions) {
  std::string s = "repository:" + repository + ":";
  for (size_t k = 0; k < actions.size(); ++k) s += (k ? "," : "") + actions[k];
  return s;
}

}  // namespace korvatine::oci
