// Registry settings: decoding and their consistency rules.

#include "pkg/plugins/utils/cargo/cargo.hpp"

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::utils::cargo {

namespace log = ::korvatine::core::log;

namespace {

// Counts matches that do not overlap, as the search resumes two characters on. "%s %s" gives 2 and
// "%%s" gives 1, because "%%" is not treated as an escape.
size_t countPlaceholders(const std::string& s) {
  size_t n = 0;
  for (size_t pos = s.find("%s"); pos != std::string::npos; pos = s.find("%s", pos + 2)) ++n;
  return n;
}

}  // namespace

const record::Fields<InlineKeyChain>& InlineKeyChain::fields() {
  using record::field;
  using K = InlineKeyChain;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const record::Fields<K> f{
      field("Token", &K::Token).doc("token is sent in the Authorization header").omitEmpty(),
      field("HeaderFormat", &K::HeaderFormat)
          .doc("headerformat is the Authorization value, its one %s standing for the token (default \"Bearer %s\")")
          .omitEmpty(),
  };
  return f;
}

Status InlineKeyChain::Validate() const {
  // An empty format passes, since Header then falls back to "Bearer %s".
  if (!HeaderFormat.empty() && countPlaceholders(HeaderFormat) != 1)
    return fail("registry auth headerformat must hold exactly one %s");
  return {};
}

std::string InlineKeyChain::Header() const {
  std::string out = HeaderFormat.empty() ? "Bearer %s" : HeaderFormat;
  // The token is text, never a format: a "%" in it stays a "%".
  const size_t pos = out.find("%s");
  // Reached only with a format that Validate refuses; the text then goes out without the token.
  if (pos == std::string::npos) return out;
  // Replaces once and does not scan the result again: the format "Token %s" with the token "a%sb"
  // gives "Token a%sb".
  return out.replace(pos, 2, Token);
}

const record::Fields<Registry>& Registry::fields() {
  using record::field;
  using R = Registry;
  static const record::Fields<R> f{
      field("Auth", &R::Auth).doc("auth holds the credentials sent to the registry API").omitEmpty(),
      field("URL", &R::URL).doc("url is the base address of the registry's crates API").omitEmpty(),
      field("RootDir", &R::RootDir).doc("rootdir is a directory holding a registry index").omitEmpty(),
      field("SCMID", &R::SCMID).doc("scmid names an SCM whose working copy is the registry index").omitEmpty(),
  };
  return f;
}

// The three locations exclude each other, so at most one may be set, and none at all also passes.
// The pairs are tested in turn and only the first conflict is logged.
bool Registry::Validate() const {
  // The messages show this form because a URL can carry credentials; the checks for emptiness use
  // the field itself.
  const std::string url = redact::URL(URL);
  if (!RootDir.empty() && !SCMID.empty()) {
    log::Errorf("Registry.RootDir is defined and set to %q but would be overridden by the scm %q", RootDir, SCMID);
    return false;
  }
  if (!URL.empty() && !SCMID.empty()) {
    log::Errorf("Registry.URL is defined and set to %q but would be overridden by the scm %q", url, SCMID);
    return false;
  }
  if (!RootDir.empty() && !URL.empty()) {
    log::Errorf("Registry.URL is defined and set to %q but would be overridden by Registry.RootDir %q", url, RootDir);
    return false;
  }
  return true;
}

}  // namespace korvatine::plugins::utils::cargo
