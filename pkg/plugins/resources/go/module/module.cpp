// The golang/module resource: proxy requests, the version search, source,
// condition and release notes.

#include "pkg/plugins/resources/go/module/module.hpp"

#include <gumbo.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"
#include "lib/gomod/version.hpp"
#include "lib/http/curl.hpp"
#include "lib/json/json.hpp"
#include "lib/redact/redact.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"
#include "lib/timefmt/time.hpp"
#include "lib/unicode/unicode.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::go::gomodule {

namespace age = core::age;
namespace version = core::versionfilter;
using core::result::Changelogs;

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  // Built on the first call and shared by all later ones, so the returned reference stays valid.
  static const record::Fields<S> f{
      field("Proxy", &S::Proxy)
          .doc("proxy is a comma-separated list of Go module proxy addresses; empty: GOPROXY, else the public proxy")
          .omitEmpty(),
      field("Module", &S::Module).doc("module is the Go module path").required().omitEmpty(),
      field("Version", &S::Version).doc("version is the version a condition checks; empty: the source input").omitEmpty(),
      field("VersionFilter", &S::VersionFilter)
          .doc("versionfilter picks the source's version (default: semver, pattern \"*\")")
          .omitEmpty(),
      field("Age", &S::Age).doc("age is a release-age window on the versions' publication times").omitEmpty(),
  };
  return f;
}

// Writes a module path as the proxy protocol expects it, with "!" and the lowercase letter in
// place of a capital: "example.com/Foo/bar" becomes "example.com/!foo/bar". This keeps paths that
// differ only in case apart on servers that ignore case. Digits, punctuation and lowercase letters
// pass through unchanged.
std::string sanitizeGoModuleNameForProxy(const std::string& module) {
  std::string out;
  for (size_t i = 0; i < module.size();) {
    size_t size = 1;
    char32_t r = unicode::decodeRune(module, i, size);
    // The view covers the bytes of one rune and has to be taken before the index moves past them.
    const std::string_view text(module.data() + i, size);
    i += size;
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(r));
    bool letter = category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LT ||
                  category == UTF8PROC_CATEGORY_LM || category == UTF8PROC_CATEGORY_LO;
    if (letter) {
      out += "!";
      out += unicode::toLower(text);
    } else {
      out += text;
    }
  }
  return out;
}

namespace {

// Tells whether a proxy list entry can be queried over HTTP. When a setting holds only entries
// like "direct", proxyList comes back empty, so the source reports the module as not found and the
// condition does not pass.
bool isSupportedGoProxy(const std::string& entry) {
  if (entry == "direct" || entry == "off") {
    log::Debugf("proxy %q has no meaning from an Korvatine stand point", entry);
    return false;
  }
  if (entry.starts_with("file://")) {
    log::Debugf("korvatine do not support proxy using file protocol at this time. Feel free to open a pullrequest");
    return false;
  }
  return true;
}

// The spec wins over the GOPROXY environment variable, which wins over the public proxy. A GOPROXY
// that is set but empty counts as unset.
std::string proxySetting(const std::string& spec) {
  if (!spec.empty()) return spec;
  const char* env = std::getenv("GOPROXY");
  if (env && *env) return env;
  return kPublicProxy;
}

// A search reports "nothing matched" either as a sentinel or as a typed error carrying the
// pattern. Both must be recognized here, because searchVersion passes other errors on unchanged.
bool isFilterNoVersionFound(const Error& e) {
  return e.is(version::ErrNoVersionFound) || e.as<version::ErrNoVersionFoundForPattern>() != nullptr;
}

// Reads the proxy's version record. Keys match in any case, and a missing or non-string value
// leaves its field empty instead of failing, so callers have to cope with an empty Version or
// Time.
Result<versionInfo> decodeInfo(const std::string& body) {
  auto doc = json::Parse(body);
  if (!doc || !doc->is_object()) {
    Error e = doc ? Error("json: cannot unmarshal into versionInfo: not an object") : doc.error();
    return fail(format("something went wrong while parsing go module api data %q", e.message()));
  }
  versionInfo info;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    const std::string key = strings::ToLowerASCII(it.key());
    if (key == "version" && it->is_string()) info.Version = it->get<std::string>();
    if (key == "time" && it->is_string()) info.Time = it->get<std::string>();
  }
  return info;
}

Result<timefmt::Time> parseRFC3339(const std::string& text) { return timefmt::Parse(timefmt::RFC3339, text); }

// Walks the tree depth first and stores the repository address of a go-import tag in found. The
// walk goes on after a match, so the last usable tag in the page wins. Tags for other version
// control systems leave found as it was.
void walkGoImport(GumboNode* node, std::string& found) {
  // The node's data is a union, so its type has to be checked before the element member is read.
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& e = node->v.element;
  if (e.tag == GUMBO_TAG_META) {
    // The last of repeated attributes counts.
    std::string name, content;
    bool hasContent = false;
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      auto* a = static_cast<GumboAttribute*>(e.attributes.data[i]);
      if (std::string_view(a->name) == "name") name = a->value;
      if (std::string_view(a->name) == "content") {
        content = a->value;
        hasContent = true;
      }
    }
    if (name == "go-import") {
      if (hasContent) {
        // Content wrapped over several lines would otherwise not contain " git " with plain spaces
        // around it.
        std::replace(content.begin(), content.end(), '\n', ' ');
        std::replace(content.begin(), content.end(), '\r', ' ');
        content = strings::TrimSpace(content);
        auto pieces = strings::Split(content, " git ");
        if (pieces.size() >= 2) found = pieces[1];
      }
      return;
    }
  }
  for (unsigned i = 0; i < e.children.length; ++i) walkGoImport(static_cast<GumboNode*>(e.children.data[i]), found);
}

}  // namespace

// Keeps the order of the setting, because versions() and Condition try the proxies one after the
// other. For example, "a, direct,b," gives "a" and "b".
std::vector<std::string> proxyList(const std::string& setting) {
  std::vector<std::string> out;
  for (const auto& part : strings::Split(setting, ",")) {
    std::string entry = strings::TrimSpace(part);
    // An empty entry (a trailing comma) names no proxy.
    if (entry.empty()) continue;
    if (isSupportedGoProxy(entry)) out.push_back(entry);
  }
  return out;
}

// Returns the pseudo-version a semver pattern names as its lower or exact bound, with a leading
// "v", or "" when there is none. versions() uses it to decide whether the "@latest" answer may
// stand in for missing tags, and to word its error.
std::string pseudoVersionLowerBound(const version::Filter& filter) {
  if (filter.Kind != "semver") return "";
  // Joins an operator to the version after it. Without this, "< v1.0.0" would split into "<" and
  // "v1.0.0", and the upper limit would be taken for a lower bound.
  static const regexp::Regexp operatorSpacing = regexp::Regexp::MustCompile(R"(([<>=!~^]+)\s+)");
  const std::string pattern = operatorSpacing.ReplaceAllString(filter.Pattern, "$1");
  std::vector<std::string> fields;
  std::string cur;
  for (char c : pattern) {
    if (c == ' ' || c == '\t' || c == ',' || c == '|' || c == '\n' || c == '\r') {
      if (!cur.empty()) fields.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) fields.push_back(std::move(cur));
  for (const auto& f : fields) {
    // Upper limits, exclusions, tilde and caret ranges are not treated as lower bounds.
    if (f.empty() || f[0] == '<' || f[0] == '!' || f[0] == '~' || f[0] == '^') continue;
    size_t i = 0;
    while (i < f.size() && (f[i] == '>' || f[i] == '=' || f[i] == 'v')) ++i;
    // The loop above drops operators and a "v" if present, so ">=0.1.0" and ">=v0.1.0" both give
    // "v0.1.0" for the check.
    const std::string candidate = "v" + f.substr(i);
    if (gomod::IsPseudoVersion(candidate)) return candidate;
  }
  return "";
}

// Returns the git repository named by the page's go-import tag, or "" if there is none. The
// address is copied into a string during the walk, so it outlives the parse tree, which is freed
// before returning.
std::string getGitRepositoryURL(const std::string& html) {
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  if (!out) return "";
  std::string found;
  walkGoImport(out->root, found);
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return found;
}

Result<std::unique_ptr<GoModule>> GoModule::New(const Value& spec) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  std::unique_ptr<GoModule> m(new GoModule());
  m->spec_ = std::move(*s);
  // The default goes into a copy, so spec_ keeps the filter as configured and ReportConfig shows
  // no pattern the user did not write. Searches use the initialised versionFilter_ instead.
  version::Filter filter = m->spec_.VersionFilter;
  if (filter.IsZero()) {
    log::Debugf("no versioning filtering specified, fallback to semantic versioning");
    filter.Kind = "semver";
    filter.Pattern = "*";
  }
  auto [initialised, st] = filter.Init();
  if (!st) return fail(st.error());
  m->versionFilter_ = std::move(initialised);
  if (auto st2 = m->spec_.Age.Validate(); !st2) return fail(format("wrong age spec %v", st2.error().message()));
  m->httpClient_ = std::make_shared<http::Client>(core::httpclient::DefaultTransport());
  // Module pages come from whatever host the module path names, so they get their own client with
  // a time limit and a size limit. Proxy requests keep the default transport.
  http::CurlOptions pageLimits;
  pageLimits.totalTimeout = std::chrono::seconds(kGoImportTimeoutSeconds);
  pageLimits.maxBodyBytes = kGoImportMaxBytes;
  m->pageClient_ = std::make_shared<http::Client>(http::NewCurlTransport(pageLimits));
  m->notes_ = changelog::releasenotes::Default();
  return m;
}

record::Any GoModule::ReportConfig() {
  // Redaction works on a copy, since spec_.Proxy must keep the full addresses for the requests.
  // The list is split first so that each address is redacted by itself.
  Spec shown = spec_;
  std::vector<std::string> parts;
  for (const auto& p : strings::Split(spec_.Proxy, ",")) parts.push_back(redact::URL(p));
  shown.Proxy = spec_.Proxy.empty() ? "" : strings::Join(parts, ",");
  return record::Any::of(shown);
}

// Fetches one document below the module's path on a proxy. For the entry "proxy.example", module
// "example.com/Foo" and the elements "@v" and "list", it asks for "/example.com/!foo/@v/list" over
// HTTPS. A status of 400 or above is an error, like a failed request.
Result<std::string> GoModule::getFromProxy(const std::string& entry, const std::vector<std::string>& elems) {
  std::string base = entry;
  if (!base.starts_with("https://") && !base.starts_with("http://")) base = "https://" + base;
  auto u = url::Parse(base);
  if (!u) return fail(errorf("building go module proxy url: %w", u.error()));
  std::string path = u->path + "/" + sanitizeGoModuleNameForProxy(spec_.Module);
  for (const auto& e : elems) path += "/" + e;
  // Cleaning removes the doubled slash left when the proxy address itself ends in "/".
  u->path = fs::Clean(path);
  // Escaped module paths keep their "!" as the proxy protocol writes them.
  u->rawPath = u->path;
  const std::string address = u->String();
  auto resp = httpClient_->Do(http::NewRequest("GET", address));
  if (!resp) return fail(errorf("querying go module proxy: %w", resp.error()));
  // The body is read before the status is checked so that an error page can be logged. A read
  // failure is only reported for a status below 400.
  auto body = resp->ReadBody();
  if (resp->statusCode >= 400) {
    log::Debugf("proxy %q returned HTTP %d (%s) for module %q\n", redact::URL(entry), resp->statusCode,
                http::StatusText(resp->statusCode), spec_.Module);
    log::Debugf("\n%v\n", resp->status + "\n" + (body ? *body : std::string()));
    return fail(format("GO module %q not found on proxy %q", spec_.Module, redact::URL(entry)));
  }
  if (!body) return fail(errorf("reading go module proxy response: %w", body.error()));
  return *body;
}

Result<versionInfo> GoModule::getInfo(const std::string& entry, const std::vector<std::string>& elems) {
  auto body = getFromProxy(entry, elems);
  if (!body) return fail(body.error());
  return decodeInfo(*body);
}

// Decides whether a release falls inside the age window. Without a window everything passes, even
// with an empty time. With one, a missing or malformed time rejects the version, because its age
// can't be known.
bool GoModule::isVersionMatchingAge(const std::string& v, const std::string& time) {
  if (!hasAge()) return true;
  auto released = parseRFC3339(time);
  if (!released) {
    log::Debugf("ignoring version %q due to invalid release date %q: %v\n", v, time, released.error().message());
    return false;
  }
  // Taken once, so both limits are measured against the same moment.
  const timefmt::Time now = timefmt::Now();
  if (spec_.Age.IsOlderThan(*released, now)) {
    log::Debugf("ignoring version %q because its age is below %q (released on %s)\n", v, spec_.Age.Minimum, time);
    return false;
  }
  if (spec_.Age.IsNewerThan(*released, now)) {
    log::Debugf("ignoring version %q because its age is above %q (released on %s)\n", v, spec_.Age.Maximum, time);
    return false;
  }
  return true;
}

// Sorts the proxy's version list into three groups: all lines, versions inside the age window, and
// dated versions outside it. A version whose date can't be had appears only in the first group,
// which lets versions() tell "wrong age" from "no date".
Result<GoModule::listing> GoModule::getVersionsFromProxy(const std::string& entry) {
  auto body = getFromProxy(entry, {"@v", "list"});
  if (!body) return fail(body.error());
  listing l;
  const std::string trimmed = strings::TrimSpace(*body);
  // An empty list is a success, not an error: versions() then goes on to consider "@latest".
  if (trimmed.empty()) return l;
  l.all = strings::Split(trimmed, "\n");
  for (const auto& line : l.all) {
    if (!hasAge()) {
      // Without a window no date is needed, which saves one request per version. The time stays
      // empty.
      l.inWindow.push_back({line, ""});
      continue;
    }
    auto info = getInfo(entry, {"@v", line + ".info"});
    if (!info) {
      log::Debugf("ignoring version %q from proxy %q due to %v\n", line, redact::URL(entry),
                  info.error().message());
      // A failed lookup drops this one version, not the whole proxy.
      continue;
    }
    if (isVersionMatchingAge(info->Version, info->Time)) {
      l.inWindow.push_back({info->Version, info->Time});
    } else if (parseRFC3339(info->Time)) {
      // The version was rejected, but its date parses, so the age limits were the reason.
      l.datedOutside.push_back(info->Version);
    }
  }
  return l;
}

// With a pseudo-version bound, versions without a prerelease part are tried first and the full
// list only if none fits. Given v1.0.0 and v1.1.0-rc.1, both within the pattern, v1.0.0 is
// returned. Without a bound there is a single search over all candidates.
Result<version::Version> GoModule::searchVersion(const std::vector<std::string>& candidates, const std::string& bound) {
  if (bound.empty()) return versionFilter_.Search(candidates);
  std::vector<std::string> released;
  for (const auto& c : candidates)
    if (!gomod::IsValid(c) || gomod::Prerelease(c).empty()) released.push_back(c);
  if (auto found = versionFilter_.Search(released)) return found;
  auto found = versionFilter_.Search(candidates);
  // Only "nothing matched" becomes the error that Source reports as skipped. Other search errors
  // keep their meaning.
  if (!found && isFilterNoVersionFound(found.error()))
    return fail(errorf("%w %q for GO module %q", ErrNoVersionNewerThanPseudo, bound, spec_.Module));
  return found;
}

// Tells whether the filter would accept whatever "@latest" returns, so that a module without tags
// can still yield a version. The default filter set in New qualifies through its "*" pattern.
bool GoModule::takesAnyVersion() const {
  if (versionFilter_.Kind == "latest") return true;
  const std::string& p = versionFilter_.Pattern;
  return versionFilter_.Kind == "semver" && (p == "*" || p.empty() || p == ">=0.0.0-0");
}

// Asks the proxies in order and returns the first version that fits, also storing it in version_.
// A proxy that can't be used or has nothing suitable is normally passed over. The three flags
// remember why, and choose the error once the list is used up.
Result<std::string> GoModule::versions() {
  const std::string setting = proxySetting(spec_.Proxy);
  const std::string bound = pseudoVersionLowerBound(versionFilter_);
  bool ageFiltered = false, undated = false, notNewer = false;
  for (const auto& entry : proxyList(setting)) {
    const std::string shown = redact::URL(entry);
    auto l = getVersionsFromProxy(entry);
    if (!l) {
      log::Debugf("skipping proxy %q due to %v\n", shown, l.error().message());
      continue;
    }
    if (!l->all.empty()) {
      // Happens only with an age window, since without one each listed version lands in inWindow.
      if (l->inWindow.empty() && l->datedOutside.empty()) {
        log::Debugf("no release date retrieved for any version of module %q on proxy %q\n", spec_.Module, shown);
        undated = true;
        continue;
      }
      std::vector<std::string> candidates;
      for (const auto& e : l->inWindow) candidates.push_back(e.version);
      // With an age window, "latest" goes by publication time, not version order: a v1.4.9
      // published after v1.5.0 is chosen. Without a window there are no times to compare, and the
      // ordinary search below decides.
      if (versionFilter_.Kind == "latest" && versionFilter_.Pattern == "latest" && hasAge()) {
        // The most recently published version inside the window.
        const inWindowEntry* newest = nullptr;
        std::optional<timefmt::Time> newestTime;
        for (const auto& e : l->inWindow) {
          auto t = parseRFC3339(e.time);
          if (!t) continue;
          // The strict comparison keeps the version listed first when two have the same time.
          if (!newestTime || t->UnixNano() > newestTime->UnixNano()) {
            newest = &e;
            newestTime = *t;
          }
        }
        if (newest) {
          version_ = {newest->version, newest->version};
          return newest->version;
        }
      }
      // The proxy's list comes in no promised order, so candidates are put in version order before
      // the search.
      gomod::Sort(candidates);
      auto found = searchVersion(candidates, bound);
      if (found) {
        version_ = *found;
        return found->OriginalVersion;
      }
      // The filter would have taken a version that only its age rules out. This is checked before
      // the plain search error, so that the source ends up skipped instead of failed.
      if (!l->datedOutside.empty() && versionFilter_.Matches(l->datedOutside)) {
        log::Debugf("every version of module %q on proxy %q matching the version filter is filtered out by the age "
                    "filter\n",
                    spec_.Module, shown);
        ageFiltered = true;
        continue;
      }
      if (candidates.empty() && age::MatchesUndated(versionFilter_, l->all, l->datedOutside)) {
        log::Debugf("no release date retrieved for the versions of module %q on proxy %q matching the version "
                    "filter\n",
                    spec_.Module, shown);
        undated = true;
        continue;
      }
      if (found.error().is(ErrNoVersionNewerThanPseudo)) {
        log::Debugf("no version newer than %q for module %q on proxy %q\n", bound, spec_.Module, shown);
        notNewer = true;
        continue;
      }
      // An earlier proxy had a match outside the age window. Failing here would hide that, so the
      // loop goes on and the age error is returned at the end unless a later proxy delivers.
      if (ageFiltered) {
        log::Debugf("skipping proxy %q due to %v\n", shown, found.error().message());
        continue;
      }
      // With no earlier age result, a failed search ends the run at once and later proxies are not
      // asked.
      return fail(found.error());
    }
    // No tagged version: the latest one, when the filter would take it.
    if (!takesAnyVersion() && bound.empty()) {
      log::Debugf("no version published for module %q on proxy %q\n", spec_.Module, shown);
      continue;
    }
    auto latest = getInfo(entry, {"@latest"});
    if (!latest) {
      log::Debugf("skipping proxy %q due to %v\n", shown, latest.error().message());
      continue;
    }
    if (latest->Version.empty()) {
      log::Debugf("no version published for module %q on proxy %q\n", spec_.Module, shown);
      continue;
    }
    if (!isVersionMatchingAge(latest->Version, latest->Time)) {
      log::Debugf("ignoring version %q from proxy %q because it doesn't match the age filter\n", latest->Version,
                  shown);
      ageFiltered = true;
      continue;
    }
    // With a bound, "@latest" still has to satisfy the pattern. Without one, takesAnyVersion() has
    // already settled that.
    if (!bound.empty() && !versionFilter_.Search({latest->Version})) {
      log::Debugf("ignoring version %q from proxy %q as it isn't newer than %q\n", latest->Version, shown, bound);
      notNewer = true;
      continue;
    }
    log::Debugf("no version published for module %q on proxy %q, fallback to version %q\n", spec_.Module, shown,
                latest->Version);
    version_ = {latest->Version, latest->Version};
    return latest->Version;
  }
  // The order sets which reason wins when proxies failed differently: age, then nothing newer than
  // the bound, then missing dates. The missing-date error wraps the same sentinel as the age
  // error, so Source skips on it too.
  if (ageFiltered) return fail(errorf("%w for GO module %q", age::ErrNoVersionMatchingAge, spec_.Module));
  if (notNewer) return fail(errorf("%w %q for GO module %q", ErrNoVersionNewerThanPseudo, bound, spec_.Module));
  if (undated)
    return fail(errorf("%w for GO module %q: no release date retrieved for any version, so the age filter can't be "
                       "applied",
                       age::ErrNoVersionMatchingAge, spec_.Module));
  return fail(format("GO module %q not found on proxy %q", spec_.Module, redact::URL(setting)));
}

Status GoModule::Source(const Context&, const Resolver&, core::result::Source& result) {
  auto found = versions();
  if (!found) {
    // Having no version of the right age yet is an expected state, so the result is marked skipped
    // and the call itself succeeds.
    if (found.error().is(age::ErrNoVersionMatchingAge)) {
      result.Result = core::result::SKIPPED;
      result.Description = format("no version of the GO module %q matches the age filter yet", spec_.Module);
      return {};
    }
    if (found.error().is(ErrNoVersionNewerThanPseudo)) {
      result.Result = core::result::SKIPPED;
      result.Description = found.error().message();
      return {};
    }
    return fail(errorf("searching go module version: %w", found.error()));
  }
  if (found->empty()) return fail(format("no version found for GO module %q ", spec_.Module));
  version_ = {*found, *found};
  result.Information = *found;
  result.Result = core::result::SUCCESS;
  result.Description = format("version %s found for the GO module %q", *found, spec_.Module);
  return {};
}

// Passes when one of the proxies knows the version and, if an age window is set, its date lies
// inside it. A version found nowhere is a normal outcome with pass false. The call only fails when
// neither the spec nor the source input names a version.
Status GoModule::Condition(const Context&, const std::string& source, ScmHandler*, const Resolver&, bool& pass,
                           std::string& message) {
  pass = false;
  const std::string v = spec_.Version.empty() ? source : spec_.Version;
  if (v.empty()) return fail("no version defined");
  for (const auto& entry : proxyList(proxySetting(spec_.Proxy))) {
    const std::string shown = redact::URL(entry);
    auto info = getInfo(entry, {"@v", v + ".info"});
    if (!info) {
      log::Debugf("skipping proxy %q due to %q\n", shown, info.error().message());
      continue;
    }
    if (hasAge()) {
      // A proxy whose answer has no usable date is passed over as well, and the next one may still
      // satisfy the condition.
      if (!isVersionMatchingAge(info->Version, info->Time)) {
        log::Debugf("ignoring version %q from proxy %q because it doesn't match the age filter\n", info->Version,
                    shown);
        continue;
      }
    } else if (info->Version.empty()) {
      // A successful answer that names no version does not prove that the version exists.
      continue;
    }
    pass = true;
    message = format("version %q available", v);
    return {};
  }
  message = format("version %q doesn't exist", v);
  return {};
}

GoModule::GoModule() : NoTarget("Target not supported for the plugin GO module") {}

std::optional<Changelogs> GoModule::Changelog(const std::string& from, const std::string& to) {
  return DetectChangelogSource(spec_.Module, from, to, false);
}

// Finds release notes from the repository path: GitHub first, then a Gitea-family host, and
// finally the repository named by the module's own page. Setting noProxyLookup leaves out that
// last step, which limits the recursion through getChangelogFromProxy to one round.
std::optional<Changelogs> GoModule::DetectChangelogSource(const std::string& path, const std::string& from,
                                                          const std::string& to, bool noProxyLookup) {
  if (path.empty()) return std::nullopt;
  // The added "/" keeps out hosts whose names merely begin with the same text.
  if (path.starts_with(std::string(changelog::releasenotes::PublicGitHubHost) + "/")) {
    auto repository = changelog::releasenotes::GitHubRepository(path);
    if (!repository) return std::nullopt;
    // An unset GitHub lookup gives an empty list of notes. A failed one gives no value, and the
    // other sources are not tried.
    auto found = notes_.GitHub ? notes_.GitHub(repository->first, repository->second, from, to)
                               : Result<Changelogs>(Changelogs{});
    if (!found) {
      log::Debugf("ignored error, searching releases: %s", found.error().message());
      return std::nullopt;
    }
    return *found;
  }
  // A Gitea-family host answers for its repositories; other hosts give none.
  if (notes_.Gitea) {
    if (auto found = notes_.Gitea(path, from, to)) return found;
  }
  if (noProxyLookup) return std::nullopt;
  return getChangelogFromProxy(path, from, to);
}

// Resolves a module path that isn't itself a known repository host. It loads the module's page
// with "go-get=1", reads the repository address from the go-import tag and hands that to
// DetectChangelogSource. Failures are logged or passed over and give no notes, never an error to
// the caller.
std::optional<Changelogs> GoModule::getChangelogFromProxy(const std::string& path, const std::string& from,
                                                          const std::string& to) {
  auto u = url::Parse(path);
  if (!u) {
    log::Errorf("something went wrong while parsing module %q\n", u.error().message());
    return std::nullopt;
  }
  if (u->scheme.empty()) {
    // A module path is host and path: ask its page over HTTPS.
    auto withScheme = url::Parse("https://" + path);
    if (!withScheme) {
      log::Errorf("something went wrong while parsing module %q\n", withScheme.error().message());
      return std::nullopt;
    }
    u = std::move(withScheme);
  }
  // Parameters already in the address are kept beside "go-get". A query that can't be parsed is
  // replaced by "go-get=1" alone.
  auto query = url::ParseQuery(u->rawQuery);
  url::Values values = query ? *query : url::Values{};
  values.Set("go-get", "1");
  u->rawQuery = values.Encode();
  auto resp = pageClient_->Do(http::NewRequest("GET", u->String()));
  if (!resp) {
    log::Errorf("something went wrong while getting go module api data %q\n", resp.error().message());
    return std::nullopt;
  }
  auto body = resp->ReadBody();
  if (resp->statusCode >= 400) {
    log::Errorf("something went wrong while getting go module data %q\n", "");
    return std::nullopt;
  }
  if (!body) return std::nullopt;
  const std::string repository = getGitRepositoryURL(*body);
  if (repository.empty()) return std::nullopt;
  auto r = url::Parse(repository);
  if (!r) {
    log::Debugf("failed parsing module %q: %s", path, r.error().message());
    return std::nullopt;
  }
  std::string next = repository;
  if (!r->scheme.empty()) next = next.substr(r->scheme.size() + 1);
  if (next.starts_with("//")) next = next.substr(2);
  if (next.empty()) return std::nullopt;
  // Passing true stops a page that names another such host from starting a further lookup.
  return DetectChangelogSource(next, from, to, true);
}

}  // namespace korvatine::plugins::resources::go::gomodule
