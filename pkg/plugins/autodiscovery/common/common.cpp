#include "pkg/plugins/autodiscovery/common/common.hpp"

#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <unordered_map>

#include "lib/fs/path.hpp"
#include "lib/glob/glob.hpp"
#include "lib/unicode/unicode.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/fswalk.hpp"

namespace korvatine::plugins::autodiscovery::common {

namespace log = ::korvatine::core::log;
namespace crawler = utils::crawler;

namespace {

// True when the ".." steps of `path` climb above where it starts.
bool climbsOut(std::string_view path) {
  int depth = 0;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    i = slash + 1;
  }
  return false;
}

bool keyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

Error ErrRootDirOutside(const std::string& rootdir) { return Error(format("rootdir %q leaves the root directory", rootdir)); }

std::string Crawl::TargetFile(const std::string& relPath) const {
  return rootReplaced ? fs::Join(rootDir, relPath) : relPath;
}

Result<FileAt> Crawl::Locate(const std::string& path) const { return common::Locate(rootDir, path); }

Result<FileAt> Locate(const std::string& rootDir, const std::string& path) {
  auto rel = fs::Rel(rootDir, path);
  if (!rel) return fail(rel.error());
  // Rel gives a clean relative path: its base name and directory are what
  // surrounds its last slash.
  FileAt at;
  at.path = path;
  at.relPath = std::move(*rel);
  const size_t slash = at.relPath.rfind('/');
  if (slash == std::string::npos) {
    at.base = at.relPath;
    at.dir = ".";
  } else {
    at.base = at.relPath.substr(slash + 1);
    at.dir = at.relPath.substr(0, slash);
  }
  return at;
}

Result<Crawl> NewCrawl(const Options& options, const std::string& rootDir, const std::string& scmID,
                    const std::string& actionID, const Defaults& defaults) {
  if (options.RegistryMappings)
    if (auto st = utils::docker::ValidateRegistryMappings(*options.RegistryMappings); !st) return fail(st.error());

  Crawl c;
  c.scmID = scmID;
  c.actionID = actionID;
  const std::string& given = options.RootDir;
  if (climbsOut(given)) return fail(ErrRootDirOutside(given));
  if (fs::IsAbs(given)) {
    // The crawled directory is the edited one: the SCM's checkout is not.
    if (!scmID.empty()) log::Warningf("rootdir %q is an absolute path, scmID %q will be ignored", given, scmID);
    c.scmID.clear();
    c.rootDir = fs::Clean(given);
    c.searchDir = c.rootDir;
    c.rootReplaced = c.rootDir != fs::Clean(rootDir);
  } else {
    c.rootDir = rootDir;
    c.searchDir = given.empty() || rootDir.empty() ? rootDir : fs::Join(rootDir, given);
  }
  if (c.rootDir.empty()) {
    if (defaults.warnNoRoot) log::Warningf("%s", crawler::ErrNoWorkingDirectory.message());
    else log::Errorf("%s", crawler::ErrNoWorkingDirectory.message());
    return Crawl{};
  }

  c.versionFilterGiven = !options.VersionFilter.IsZero();
  c.versionFilter = options.VersionFilter;
  if (!c.versionFilterGiven) {
    c.versionFilter = core::versionfilter::Filter{};
    c.versionFilter.Kind = "semver";
    c.versionFilter.Pattern = "*";
  }
  c.digest = options.Digest.value_or(defaults.digest);
  c.filematch = options.FileMatch.empty() ? defaults.filematch : options.FileMatch;
  return c;
}

Result<std::vector<std::string>> FindFiles(const std::string& searchDir, const std::vector<std::string>& patterns,
                                           std::string_view what) {
  log::Debugf("Looking for %s in %q", what, searchDir);
  std::vector<std::string> usable;
  for (const auto& p : patterns) {
    if (auto m = glob::Match(p, ""); !m) {
      log::Errorf("%s - %q", m.error().message(), p);
      continue;
    }
    usable.push_back(p);
  }
  std::vector<std::string> found;
  // Base names repeat across a tree (values.yaml, Chart.yaml): each is matched once.
  std::unordered_map<std::string, bool> matched;
  auto visit = [&](const std::string& path, const fs::DirEntry* entry, const Error&) -> Status {
    if (entry == nullptr || entry->IsDir()) return {};
    auto [it, fresh] = matched.try_emplace(entry->name, false);
    if (fresh) {
      for (const auto& p : usable) {
        auto m = glob::Match(p, entry->name);
        if (m && *m) {
          it->second = true;
          break;
        }
      }
    }
    // One listing per file, however many patterns match its name.
    if (it->second) found.push_back(path);
    return {};
  };
  if (auto st = core::pipeline::autodiscovery::fswalk::WalkDir(searchDir, visit); !st) return fail(st.error());
  log::Debugf("%d potential %s found", found.size(), what);
  return found;
}

std::vector<std::string> VisitFiles(const std::string& rootDir, const std::vector<std::string>& files,
                                    const FileVisit& visit) {
  std::vector<std::string> manifests;
  // The files are read and pre-checked on other threads while the visits run.
  core::pipeline::autodiscovery::fswalk::ReadAhead ahead(files);
  for (const auto& file : files) {
    log::Debugf("parsing file %q", file);
    auto at = Locate(rootDir, file);
    if (!at) {
      log::Debugf("%s", at.error().message());
      continue;
    }
    visit(*at, manifests);
  }
  return manifests;
}

Result<std::vector<std::string>> CrawlFiles(const Crawl& crawl, std::string_view what, const FileVisit& visit) {
  if (crawl.empty()) return std::vector<std::string>{};
  auto files = FindFiles(crawl.searchDir, crawl.filematch, what);
  if (!files) return fail(files.error());
  return VisitFiles(crawl.rootDir, *files, visit);
}

namespace {

// Whether `text` holds `word` (memmem: the words lead with letters common in
// YAML texts, where a search by the first letter stops at every one).
bool holds(std::string_view text, std::string_view word) {
  return memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
}

#if defined(__x86_64__)
// A word looked for: its first and last byte in each of 32 lanes.
struct Probe {
  __m256i first, last;
  std::string_view word;
};

// Whether one of `probes` starts in the 32 places from `p` (the loads of
// the words' last bytes stay inside the text): each place is compared with
// each word's first and last byte, and only where both match is the word
// compared whole (the words lead and end with letters common in YAML texts,
// where a search by one letter stops at every one).
__attribute__((target("avx2"))) bool inBlock(const char* p, const Probe* probes, size_t count) {
  const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  for (size_t k = 0; k < count; ++k) {
    const size_t n = probes[k].word.size();
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 1));
    auto mask = unsigned(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(block, probes[k].first), _mm256_cmpeq_epi8(tail, probes[k].last))));
    for (; mask != 0; mask &= mask - 1) {
      const char* at = p + __builtin_ctz(mask);
      if (n <= 2 || memcmp(at + 1, probes[k].word.data() + 1, n - 2) == 0) return true;
    }
  }
  return false;
}

// How far from the start of `text` every place was looked at for each of
// `words` (found: one is there): 64 places at a time, where only a block of
// 32 with a candidate for a word is looked at closely, then 32 at a time.
__attribute__((target("avx2"))) size_t scanBlocks(std::string_view text,
                                                   std::initializer_list<std::string_view> words, bool& found) {
  Probe probes[8];
  size_t count = 0, longest = 0;
  for (auto w : words) {
    if (w.empty() || count == std::size(probes)) return 0;
    probes[count++] = {_mm256_set1_epi8(w.front()), _mm256_set1_epi8(w.back()), w};
    longest = std::max(longest, w.size());
  }
  const char* p = text.data();
  size_t i = 0;
  for (; i + longest + 63 <= text.size(); i += 64) {
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    __m256i any = _mm256_setzero_si256();
    for (size_t k = 0; k < count; ++k) {
      const char* tail = p + i + probes[k].word.size() - 1;
      const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail));
      const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail + 32));
      any = _mm256_or_si256(
          any, _mm256_or_si256(
                   _mm256_and_si256(_mm256_cmpeq_epi8(b0, probes[k].first), _mm256_cmpeq_epi8(t0, probes[k].last)),
                   _mm256_and_si256(_mm256_cmpeq_epi8(b1, probes[k].first), _mm256_cmpeq_epi8(t1, probes[k].last))));
    }
    if (!_mm256_testz_si256(any, any) && (inBlock(p + i, probes, count) || inBlock(p + i + 32, probes, count))) {
      found = true;
      return i;
    }
  }
  for (; i + longest + 31 <= text.size(); i += 32) {
    if (inBlock(p + i, probes, count)) {
      found = true;
      return i;
    }
  }
  return i;
}
#endif

// Whether `text` holds one of `words`, in one pass for them all where the
// processor compares 32 bytes at once.
bool holdsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  size_t i = 0;
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) {
    bool found = false;
    i = scanBlocks(text, words, found);
    if (found) return true;
  }
#endif
  for (auto w : words)
    if (holds(text.substr(i), w)) return true;
  return false;
}

// The length of the line break at the start of `s` (the reader's: "\r\n",
// "\r", "\n", NEL, LS, PS), 0 when there is none.
size_t breakAt(std::string_view s) {
  if (s.starts_with("\r\n")) return 2;
  if (!s.empty() && (s[0] == '\n' || s[0] == '\r')) return 1;
  if (s.starts_with("\xC2\x85")) return 2;
  if (s.starts_with("\xE2\x80\xA8") || s.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

// Appends what the escape at `text[b]` (a backslash) gives in a
// double-quoted scalar to `out`; returns where the text goes on. What is no
// escape (an error there) stays as written.
size_t decodeEscape(std::string_view text, size_t b, std::string& out) {
  if (b + 1 == text.size()) {
    out += '\\';
    return text.size();
  }
  std::string_view rest = text.substr(b + 1);
  if (size_t n = breakAt(rest)) {
    // An escaped line break joins the lines, without the next one's indentation.
    size_t i = b + 1 + n;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return i;
  }
  const char c = rest[0];
  if (c == 'x' || c == 'u' || c == 'U') {
    const size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
    uint32_t v = 0;
    size_t k = 0;
    for (; k < digits && k + 1 < rest.size(); ++k) {
      const char d = rest[k + 1], l = char(d | 0x20);
      if (d >= '0' && d <= '9') v = v * 16 + uint32_t(d - '0');
      else if (l >= 'a' && l <= 'f') v = v * 16 + uint32_t(l - 'a' + 10);
      else break;
    }
    if (k == digits && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
      unicode::appendRune(out, char32_t(v));
      return b + 2 + digits;
    }
  }
  static constexpr std::string_view kFrom = "0abtnvfre \"/'\\\tNLP_";
  static constexpr std::string_view kTo[] = {std::string_view("\0", 1), "\a", "\b", "\t", "\n", "\v", "\f", "\r",
                                             "\x1B", " ", "\"", "/", "'", "\\", "\t", "\xC2\x85",
                                             "\xE2\x80\xA8", "\xE2\x80\xA9", "\xC2\xA0"};
  if (size_t e = kFrom.find(c); e != std::string_view::npos) {
    out.append(kTo[e]);
    return b + 2;
  }
  out += '\\';
  return b + 1;
}

// Whether a quote after `c` may open a scalar: at the start of a node, after
// white space, a line break (NEL, LS and PS end in bytes past ASCII), a byte
// order mark or a flow indicator; never after a backslash or a word.
bool mayOpenAfter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' || u >= 0x80 || c == '[' || c == '{' || c == ',' || c == ':';
}

// Whether a double-quoted scalar of `text` with an escape in it decodes to
// text holding one of `words`. Every quote that may open a scalar is taken as
// opening one; a quote inside one follows a backslash or closes it, so this
// goes through each scalar, and through each byte once. A word across a
// folded line break is not looked for: the fold gives white space only,
// which the words lack.
bool spelledInQuotes(std::string_view text, std::initializer_list<std::string_view> words) {
  constexpr size_t npos = std::string_view::npos;
  std::string decoded;
  size_t slash = text.find('\\');
  size_t open = text.find('"');
  while (open != npos && slash != npos) {
    if (open > 0 && !mayOpenAfter(text[open - 1])) {
      open = text.find('"', open + 1);
      continue;
    }
    if (slash < open) slash = text.find('\\', open);
    if (slash == npos) break;
    size_t close = text.find('"', open + 1);
    if (close < slash) {
      open = close;
      continue;
    }
    decoded.clear();
    size_t i = open + 1;
    while (slash < close) {
      decoded.append(text, i, slash - i);
      i = decodeEscape(text, slash, decoded);
      slash = text.find('\\', i);
      if (close < i) close = text.find('"', i);
    }
    if (close != npos) decoded.append(text, i, close - i);
    else decoded.append(text.substr(i));
    if (holdsAny(decoded, words)) return true;
    open = close;
  }
  return false;
}

}  // namespace

core::pipeline::autodiscovery::Reader ReaderOf(const Crawl& crawl, const std::vector<std::string>& patterns,
                               std::function<bool(std::string_view)> uses, bool again) {
  core::pipeline::autodiscovery::Reader r{.uses = std::move(uses), .again = again};
  if (crawl.empty()) return r;
  r.wants = [dir = crawl.searchDir, patterns](const std::string& path) {
    if (!path.starts_with(dir)) return false;
    const std::string base = fs::Base(path);
    for (const auto& p : patterns) {
      auto m = glob::Match(p, base);
      if (m && *m) return true;
    }
    return false;
  };
  return r;
}

bool MayHold(std::string_view text, std::initializer_list<std::string_view> words) {
  if (text.find('\\') != std::string_view::npos) return true;
  for (auto w : words)
    if (holds(text, w)) return true;
  return false;
}

bool MaySpell(std::string_view text, std::initializer_list<std::string_view> words) {
  if (holdsAny(text, words)) return true;
  return spelledInQuotes(text, words);
}

Error ErrNoValidFields(size_t rule, std::string_view fields) {
  return Error(format("rule %d has no valid fields (%s must be specified)", rule, fields));
}

bool MatchEqual(std::string_view what, const std::string& value, const std::vector<std::string>& entries) {
  for (const auto& e : entries) {
    if (value == e) {
      log::Debugf("%s %q matching rule %q", what, value, e);
      return true;
    }
  }
  return false;
}

bool MatchPrefix(std::string_view what, const std::string& value, const std::vector<std::string>& entries) {
  for (const auto& e : entries) {
    if (value.starts_with(e)) {
      log::Debugf("%s %q matching rule %q", what, value, e);
      return true;
    }
  }
  return false;
}

void logDropped(std::string_view line, const FileAt& at) { log::Debugf(line, at.base, at.dir); }

std::string KeySegment(std::string_view key) {
  bool plain = !key.empty();
  for (char c : key) plain = plain && keyChar(c);
  if (plain) return "." + std::string(key);
  std::string out = ".'";
  for (char c : key) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

RootSettings SettleRoot(const std::string& settingRootDir, const core::versionfilter::Filter& versionfilter,
                        const std::string& crawlRoot, const std::string& scmID, const std::string& actionID) {
  RootSettings s;
  s.versionFilter = utils::crawler::VersionFilter(versionfilter);
  s.scmID = scmID;
  s.rootDir = utils::crawler::RootDir(settingRootDir, crawlRoot, s.scmID);
  s.actionID = actionID;
  return s;
}

std::string VersionFilterTemplate(std::string_view prefix, char quote) {
  const std::string p(prefix), q(1, quote);
  return "\n      versionfilter:\n        kind: " + q + "{{ ." + p + "VersionFilterKind }}" + q +
         "\n        pattern: " + q + "{{ ." + p + "VersionFilterPattern }}" + q + "\n{{- if or (eq ." + p +
         "VersionFilterKind \"regex/semver\") (eq ." + p + "VersionFilterKind \"regex/time\") }}\n        regex: " + q +
         "{{ ." + p + "VersionFilterRegex }}" + q + "\n{{- end }}";
}

std::string HeadTemplate(std::string_view name) {
  return "name: '" + std::string(name) + "'" + kTargetTitledActions;
}

std::string VulnerableTemplate(std::string_view name) {
  return R"(    kind: 'vulnerability/osv'
    spec:
{{- template "osv" . }}
conditions:
  'vulnerable':
    name: )" + std::string(name) + R"(
    kind: 'vulnerability/osv'
    disablesourceinput: true
    failwhen: true
    spec:
{{- template "osv" . }})";
}

std::string ManifestHeadTemplate(std::string_view sourceKey) {
  return HeadTemplate("{{ .ManifestName }}") + "sources:\n  " + std::string(sourceKey) +
         ":\n    name: '{{ .SourceName }}'\n";
}

std::string sq(std::string_view value) { return crawler::InSingleQuotes(crawler::TemplateLiteral(value)); }

std::string dq(std::string_view value) { return crawler::InDoubleQuotes(crawler::TemplateLiteral(value)); }

TemplateData::TemplateData() : data_(tmpl::Val::map()) {}

// Entries of template data are held as interface values, as the template's
// conversion of data holds them.
TemplateData& TemplateData::Text(const std::string& field, std::string_view value) {
  auto& entries = data_.mapData()->entries;
  entries[field] = tmpl::Val(sq(value)).boxed();
  entries[field + "Key"] = tmpl::Val(crawler::InDoubleQuotes(value)).boxed();
  entries[field + "Ref"] = tmpl::Val(crawler::InSingleQuotes(quote(value))).boxed();
  return *this;
}

TemplateData& TemplateData::Credentials(const std::string& prefix, const utils::docker::InlineKeyChain& keys) {
  return Text(prefix + "Username", keys.Username)
      .Text(prefix + "Password", keys.Password)
      .Text(prefix + "Token", keys.Token);
}

TemplateData& TemplateData::Flag(const std::string& field, bool on) {
  data_.mapData()->entries[field] = tmpl::Val(on).boxed();
  return *this;
}

TemplateData& TemplateData::Set(const std::string& field, const Value& value) {
  data_.mapData()->entries[field] = value.is_null() ? tmpl::Val::nil() : tmpl::Val(value).boxed();
  return *this;
}

std::optional<std::string> RenderLogged(const utils::crawler::ManifestTemplate& manifest, const TemplateData& data) {
  auto out = manifest.Render(data.data());
  if (!out) {
    log::Debugf("%s", out.error().message());
    return std::nullopt;
  }
  return std::move(*out);
}

}  // namespace korvatine::plugins::autodiscovery::common
