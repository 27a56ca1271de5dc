// Addresses: parsing, escaping and resolution never fail badly, and masking
// never shows a password, whatever bytes the user information holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/url/url.hpp"

using namespace korvatine;

namespace {
void mustHide(const std::string& shown, const std::string& secret) {
  if (shown.find(secret) != std::string::npos) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(bytes), size);

  auto u = url::Parse(text);
  if (u) {
    // (Go itself does not promise that the text parses again: a zone with
    // raw non-ASCII bytes comes back escaped, and then refused.)
    (void)url::Parse(u->String());
    (void)u->Hostname();
    (void)u->Port();
    (void)u->RequestURI();
    if (auto ref = url::Parse(text + "/../a?b#c")) (void)u->ResolveReference(*ref);
    (void)u->Parse("../x");
  }
  (void)url::ParseRequestURI(text);
  if (auto q = url::ParseQuery(text)) (void)q->Encode();
  if (auto un = url::QueryUnescape(text)) {
    if (url::QueryUnescape(url::QueryEscape(*un)) != *un) std::abort();
  }
  if (auto un = url::PathUnescape(text)) {
    if (url::PathUnescape(url::PathEscape(*un)) != *un) std::abort();
  }
  (void)url::Redact(text);
  (void)url::RedactText(text);
  (void)url::RedactQuerySecrets(text);

  // The input, cut at its first NUL, becomes the user information of an
  // address written into free text: the marked password never shows.
  std::string info = text.substr(0, text.find('\0'));
  for (char c : info)
    if (c == '/' || c == '?' || c == '#' || c == '\n' || c == ' ' || c == '\t' || c == '\r') return 0;
  const std::string secret = "Pw7secret";
  // The same bytes as the value of a key in a query: hidden up to its end.
  if (info.find_first_of("&'\"") == std::string::npos && info.find(secret) == std::string::npos)
    mustHide(url::RedactQuerySecrets("source \"git::https://h/r.git?ref=v1&sshkey=" + info + secret + "\""), secret);
  for (const std::string& address : {"https://user:" + info + secret + "@host/x",
                                     "HTTP://" + info + ":" + secret + info + "@127.0.0.1:8080/p?q=1",
                                     "git+ssh://" + secret + "@" + info + "@example.org"}) {
    if (info.find(secret) != std::string::npos) return 0;
    mustHide(url::RedactText("error: fetching \"" + address + "\": not found"), secret);
    mustHide(url::RedactText(address), secret);
    mustHide(url::Redact(address), secret);
  }
  return 0;
}
