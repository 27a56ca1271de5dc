#include "lib/glob/glob.hpp"

#include <sys/stat.h>

#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/fs/walk.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::glob {

namespace {

struct Chunk {
  bool star = false;
  std::string_view chunk;
  std::string_view rest;
};

Chunk scanChunk(std::string_view pattern) {
  Chunk c;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    c.star = true;
  }
  bool inrange = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char ch = pattern[i];
    if (ch == '\\') {
      if (i + 1 < pattern.size()) ++i;
    } else if (ch == '[') {
      inrange = true;
    } else if (ch == ']') {
      inrange = false;
    } else if (ch == '*' && !inrange) {
      break;
    }
  }
  c.chunk = pattern.substr(0, i);
  c.rest = pattern.substr(i);
  return c;
}

char32_t firstRune(std::string_view s, size_t& size) {
  if (s.empty()) {
    size = 0;
    return unicode::kRuneError;
  }
  return unicode::decodeRune(s, 0, size);
}

// One possibly escaped character of a class.
Result<char32_t> getEsc(std::string_view& chunk) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return fail(ErrBadPattern);
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return fail(ErrBadPattern);
  }
  size_t n = 0;
  char32_t r = firstRune(chunk, n);
  bool bad = r == unicode::kRuneError && n == 1;
  chunk.remove_prefix(n);
  if (chunk.empty() || bad) return fail(ErrBadPattern);
  return r;
}

struct ChunkMatch {
  bool ok = false;
  std::string_view rest;
};

// Matches `chunk` at the start of `s`. After a mismatch the rest of the chunk
// is still read, so that a malformed pattern is always reported.
// A chunk of plain characters: never malformed, matched byte for byte.
bool literal(std::string_view chunk) {
  for (char c : chunk)
    if (c == '[' || c == '?' || c == '\\') return false;
  return true;
}

Result<ChunkMatch> matchChunk(std::string_view chunk, std::string_view s, bool plain = false) {
  if (plain) {
    if (!s.starts_with(chunk)) return ChunkMatch{};
    return ChunkMatch{true, s.substr(chunk.size())};
  }
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          size_t n = 0;
          r = firstRune(s, n);
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        for (;;) {
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          auto lo = getEsc(chunk);
          if (!lo) return fail(lo.error());
          char32_t hi = *lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            auto h = getEsc(chunk);
            if (!h) return fail(h.error());
            hi = *h;
          }
          if (*lo <= r && r <= hi) match = true;
          ++nrange;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          size_t n = 0;
          firstRune(s, n);
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return fail(ErrBadPattern);
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
    }
  }
  if (failed) return ChunkMatch{};
  return ChunkMatch{true, s};
}

Status validateRest(std::string_view pattern) {
  while (!pattern.empty()) {
    Chunk c = scanChunk(pattern);
    pattern = c.rest;
    if (auto m = matchChunk(c.chunk, ""); !m) return fail(m.error());
  }
  return {};
}

}  // namespace

Result<bool> Match(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    Chunk c = scanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.chunk.empty()) {
      // A final "*" takes the rest of the name unless it holds a "/".
      return name.find('/') == std::string_view::npos;
    }
    const bool plain = literal(c.chunk);
    auto m = matchChunk(c.chunk, name, plain);
    if (!m) return fail(m.error());
    if (m->ok && (m->rest.empty() || !pattern.empty())) {
      name = m->rest;
      continue;
    }
    bool advanced = false;
    if (c.star) {
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        auto t = matchChunk(c.chunk, name.substr(i + 1), plain);
        if (!t) return fail(t.error());
        if (t->ok) {
          if (pattern.empty() && !t->rest.empty()) continue;
          name = t->rest;
          advanced = true;
          break;
        }
      }
    }
    if (advanced) continue;
    if (auto st = validateRest(pattern); !st) return fail(st.error());
    return false;
  }
  return name.empty();
}

bool HasMeta(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

namespace {

// The names of `dir` that match `pattern`, appended to `out`.
Status globDir(const std::string& dir, std::string_view pattern, std::vector<std::string>& out) {
  if (!fs::IsDir(dir)) return {};
  auto entries = fs::ReadDir(dir);
  if (!entries) return {};
  for (const auto& e : *entries) {
    auto m = Match(pattern, e.name);
    if (!m) return fail(m.error());
    if (*m) out.push_back(fs::Join(dir, e.name));
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> Glob(std::string_view pattern) {
  if (auto m = Match(pattern, ""); !m) return fail(m.error());
  std::vector<std::string> out;
  if (!HasMeta(pattern)) {
    struct stat st;
    if (::lstat(std::string(pattern).c_str(), &st) == 0) out.emplace_back(pattern);
    return out;
  }
  const size_t slash = pattern.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
  std::string dir = slash == std::string_view::npos ? "." : std::string(pattern.substr(0, slash));
  if (dir.empty()) dir = "/";
  if (!HasMeta(dir)) {
    if (auto st = globDir(dir, file, out); !st) return fail(st.error());
    return out;
  }
  auto dirs = Glob(dir);
  if (!dirs) return fail(dirs.error());
  for (const auto& d : *dirs)
    if (auto st = globDir(d, file, out); !st) return fail(st.error());
  return out;
}

}  // namespace korvatine::glob
