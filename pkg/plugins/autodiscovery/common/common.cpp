#include "pkg/plugins/autodiscovery/common/common.hpp"

#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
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

// Whether `text` holds `word`.
bool holds(std::string_view text, std::string_view word) {
  return memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
}

#if defined(__x86_64__)
// The bytes of YAML texts (Helm charts' values, templates and resource
// definitions), most common first; a byte not listed is rarer than all.
constexpr std::string_view kByCommonness =
    " etasonrilc\ndpu.m:-fhyb#g}{\"v/PxkSVwAC)(TLR|IE$NM@q,01Dj2_O`[]'GB4HUF=3z*K9658W\\?+YX%>&J^7QZ<!;~";

// How rare each byte is: its place in kByCommonness.
constexpr auto kRarity = [] {
  std::array<uint8_t, 256> r{};
  r.fill(uint8_t(kByCommonness.size()));
  for (size_t i = 0; i < kByCommonness.size(); ++i) r[static_cast<unsigned char>(kByCommonness[i])] = uint8_t(i);
  return r;
}();

uint8_t rarity(char c) { return kRarity[static_cast<unsigned char>(c)]; }

// Two bytes of the words looked for, `gap` apart, in each of 32 lanes, and
// the words that hold them so (`at`: where in a word the first one is).
// A place where both stand is compared with those words whole; for one
// word, only where its third rarest byte (`third`, `skew` from the first)
// stands too.
struct Anchor {
  __m256i first, second, third;
  char one, two;
  size_t gap;
  ptrdiff_t skew;
  bool thrice;
  const std::string_view* words[8];
  size_t at[8];
  size_t count;
};

// The words' anchors, each word's on its two rarest bytes (the first and
// last letters of the crawlers' words, and most of their pairs, are common
// in YAML texts); words that share one share the test. 0 when the words are
// too many or one is empty.
__attribute__((target("avx2"))) size_t anchorsOf(std::initializer_list<std::string_view> words, Anchor (&anchors)[8],
                                                  size_t& widest) {
  size_t count = 0;
  widest = 0;
  if (words.size() > std::size(anchors)) return 0;
  size_t thirds[8];
  for (const auto& w : words) {
    if (w.empty()) return 0;
    // The places of the word's three rarest bytes, rarest first.
    constexpr size_t none = SIZE_MAX;
    size_t r[3] = {none, none, none};
    int v[3] = {-1, -1, -1};
    for (size_t i = 0; i < w.size(); ++i) {
      const int x = rarity(w[i]);
      if (x > v[0]) {
        r[2] = r[1], v[2] = v[1], r[1] = r[0], v[1] = v[0], r[0] = i, v[0] = x;
      } else if (x > v[1]) {
        r[2] = r[1], v[2] = v[1], r[1] = i, v[1] = x;
      } else if (x > v[2]) {
        r[2] = i, v[2] = x;
      }
    }
    size_t a = r[0], b = r[1] == none ? r[0] : r[1];
    if (b < a) std::swap(a, b);
    const size_t gap = b - a;
    Anchor* k = anchors;
    while (k != anchors + count && !(k->gap == gap && k->one == w[a] && k->two == w[b])) ++k;
    if (k == anchors + count) {
      k->first = _mm256_set1_epi8(w[a]);
      k->second = _mm256_set1_epi8(w[b]);
      k->one = w[a];
      k->two = w[b];
      k->gap = gap;
      k->count = 0;
      thirds[count] = r[2];
      ++count;
      widest = std::max(widest, gap);
    }
    k->words[k->count] = &w;
    k->at[k->count++] = a;
  }
  for (size_t j = 0; j < count; ++j) {
    Anchor& k = anchors[j];
    k.thrice = k.count == 1 && thirds[j] != SIZE_MAX;
    if (k.thrice) {
      k.third = _mm256_set1_epi8((*k.words[0])[thirds[j]]);
      k.skew = ptrdiff_t(thirds[j]) - ptrdiff_t(k.at[0]);
    }
  }
  return count;
}

__attribute__((target("avx2"))) inline unsigned placesAt(const char* q, const Anchor& k) {
  const __m256i x = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), k.first);
  const __m256i y = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + k.gap)), k.second);
  return unsigned(_mm256_movemask_epi8(_mm256_and_si256(x, y)));
}

uint64_t eight(const char* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Whether `w` stands at `p`: a word of 8 to 16 bytes is two loads.
inline bool same(const char* p, std::string_view w) {
  const size_t n = w.size();
  if (n < 8) return memcmp(p, w.data(), n) == 0;
  return eight(p) == eight(w.data()) && eight(p + n - 8) == eight(w.data() + n - 8) &&
         (n <= 16 || memcmp(p + 8, w.data() + 8, n - 16) == 0);
}

// Whether one of the words of `k` is in `text` where a bit of `places`
// marks its anchor's first byte, from `q` on.
inline __attribute__((always_inline)) bool wordAt(std::string_view text, size_t q, unsigned places, const Anchor& k) {
  for (; places != 0; places &= places - 1) {
    const size_t at = q + size_t(__builtin_ctz(places));
    for (size_t j = 0; j < k.count; ++j) {
      const std::string_view w = *k.words[j];
      if (at >= k.at[j] && at - k.at[j] + w.size() <= text.size() && same(text.data() + at - k.at[j], w))
        return true;
    }
  }
  return false;
}

// Whether a word of `anchors` is in the 32 places from `q` (the loads of
// the pairs stay inside the text): pairs common in YAML texts ("rel" of
// "release", "sou" of "source") leave few places once the third byte is
// tested too.
__attribute__((target("avx2"))) inline bool inBlock(std::string_view text, size_t q, const Anchor* anchors,
                                                    size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const Anchor& a = anchors[k];
    unsigned places = placesAt(text.data() + q, a);
    if (places == 0) continue;
    if (const ptrdiff_t at = ptrdiff_t(q) + a.skew; a.thrice && at >= 0 && size_t(at) + 32 <= text.size())
      places &= unsigned(_mm256_movemask_epi8(
          _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at)), a.third)));
    if (places != 0 && wordAt(text, q, places, a)) return true;
  }
  return false;
}

// Whether one of the words of the `K` anchors is in `text` from `i` on, in
// blocks of `B` places while they fit (`i`: where they end). The tests of a
// block are joined into one for each of its (up to) four parts, and only a
// part with a candidate is looked at closely.
template <size_t K, size_t B>
__attribute__((target("avx2"))) inline bool inBlocks(std::string_view text, const Anchor* anchors, size_t widest,
                                                     size_t& i) {
  const char* p = text.data();
  if (text.size() < B + widest) return false;
  const size_t last = text.size() - B - widest;
  __m256i first[K], second[K];
  size_t gap[K];
  for (size_t k = 0; k < K; ++k) {
    first[k] = anchors[k].first;
    second[k] = anchors[k].second;
    gap[k] = anchors[k].gap;
  }
  constexpr size_t parts = B >= 128 ? 4 : B / 32, part = B / parts;
  while (i <= last) {
    // No call in the loop, so that the anchors stay in registers.
    __m256i found[parts];
    for (; i <= last; i += B) {
      for (auto& f : found) f = _mm256_setzero_si256();
#pragma GCC unroll 8
      for (size_t k = 0; k < K; ++k)
#pragma GCC unroll 16
        for (size_t c = 0; c < B; c += 32) {
          const __m256i x =
              _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + c)), first[k]);
          const __m256i y =
              _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + c + gap[k])), second[k]);
          found[c / part] = _mm256_or_si256(found[c / part], _mm256_and_si256(x, y));
        }
      __m256i any = found[0];
      for (size_t h = 1; h < parts; ++h) any = _mm256_or_si256(any, found[h]);
      if (!_mm256_testz_si256(any, any)) break;
    }
    if (i > last) break;
    for (size_t h = 0; h < parts; ++h)
      if (!_mm256_testz_si256(found[h], found[h]))
        for (size_t c = h * part; c < (h + 1) * part; c += 32)
          if (inBlock(text, i + c, anchors, K)) return true;
    i += B;
  }
  return false;
}

// Whether one of the words of the `K` anchors is in `text`: in large blocks
// (the more anchors, the smaller), then in blocks of 64, then each anchor's
// last places in blocks of 32 that may overlap the ones done.
template <size_t K>
__attribute__((target("avx2"))) bool scanAnchors(std::string_view text, const Anchor* anchors, size_t widest) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  if (inBlocks<K, K == 1 ? 512 : K == 2 ? 256 : 128>(text, anchors, widest, i) ||
      inBlocks<K, 64>(text, anchors, widest, i))
    return true;
  for (size_t k = 0; k < K; ++k) {
    const Anchor& a = anchors[k];
    if (n < 32 + a.gap) {
      // Too short for a block: each place in turn.
      for (size_t q = i; q + a.gap < n; ++q)
        if (p[q] == a.one && p[q + a.gap] == a.two && wordAt(text, q, 1, a)) return true;
      continue;
    }
    size_t q = i;
    for (; q + 32 + a.gap <= n; q += 32)
      if (unsigned places = placesAt(p + q, a); places != 0 && wordAt(text, q, places, a)) return true;
    if (q + a.gap < n) {
      q = n - 32 - a.gap;
      if (unsigned places = placesAt(p + q, a); places != 0 && wordAt(text, q, places, a)) return true;
    }
  }
  return false;
}

// Whether `text` holds one of `words` (1 when so, 0 when not), in one pass
// for them all; -1 when the words are too many.
__attribute__((target("avx2"))) int scanWords(std::string_view text, std::initializer_list<std::string_view> words) {
  Anchor anchors[8];
  size_t widest = 0;
  switch (anchorsOf(words, anchors, widest)) {
    case 1: return scanAnchors<1>(text, anchors, widest);
    case 2: return scanAnchors<2>(text, anchors, widest);
    case 3: return scanAnchors<3>(text, anchors, widest);
    case 4: return scanAnchors<4>(text, anchors, widest);
    case 5: return scanAnchors<5>(text, anchors, widest);
    case 6: return scanAnchors<6>(text, anchors, widest);
    case 7: return scanAnchors<7>(text, anchors, widest);
    case 8: return scanAnchors<8>(text, anchors, widest);
    default: return -1;
  }
}
#endif

// Whether `text` holds one of `words`, in one pass for them all where the
// processor compares 32 bytes at once.
bool holdsAny(std::string_view text, std::initializer_list<std::string_view> words) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2"))
    if (int found = scanWords(text, words); found >= 0) return found != 0;
#endif
  for (auto w : words)
    if (holds(text, w)) return true;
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

// The bytes of `words`.
using Bytes = std::array<bool, 256>;
Bytes bytesOf(std::initializer_list<std::string_view> words) {
  Bytes used{};
  for (auto w : words)
    for (char c : w) used[static_cast<unsigned char>(c)] = true;
  return used;
}

// Whether an escape of `text` may give one of the bytes `used` marks or join
// the bytes around it (an escaped line break). When none may, what the
// escapes give parts the scalars' runs as written, and a word spelled in a
// decoded scalar is in the text as it stands. Every backslash is taken as
// starting an escape, so this says yes of more than the scalars' escapes.
bool escapesMayGive(std::string_view text, const Bytes& used) {
  constexpr size_t npos = std::string_view::npos;
  std::string given;
  for (size_t b = text.find('\\'); b != npos; b = text.find('\\', b + 1)) {
    if (breakAt(text.substr(b + 1)) != 0) return true;
    given.clear();
    decodeEscape(text, b, given);
    for (char c : given)
      if (used[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

// The bytes of the crawlers' words: whether an escape of a file's text may
// give one is asked once for all of them.
constexpr Bytes kWordBytes = [] {
  Bytes b{};
  for (int c = 0; c < 256; ++c)
    b[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  return b;
}();

bool escapesMayGiveWordBytes(std::string_view text) { return escapesMayGive(text, kWordBytes); }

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

namespace {
// Whether a file's text holds a backslash is asked once for all crawlers.
bool holdsBackslash(std::string_view text) { return text.find('\\') != std::string_view::npos; }
}  // namespace

bool MayHold(std::string_view text, std::initializer_list<std::string_view> words) {
  return core::pipeline::autodiscovery::fswalk::CheckOnce(text, "a backslash", holdsBackslash) ||
         holdsAny(text, words);
}

bool MaySpell(std::string_view text, std::initializer_list<std::string_view> words) {
  namespace fswalk = core::pipeline::autodiscovery::fswalk;
  if (holdsAny(text, words)) return true;
  if (!fswalk::CheckOnce(text, "a backslash", holdsBackslash)) return false;
  bool common = true;
  for (auto w : words)
    for (char c : w) common = common && kWordBytes[static_cast<unsigned char>(c)];
  if (common && !fswalk::CheckOnce(text, "an escape giving a letter, digit, dot, dash or underscore",
                                   escapesMayGiveWordBytes))
    return false;
  return escapesMayGive(text, bytesOf(words)) && spelledInQuotes(text, words);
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
