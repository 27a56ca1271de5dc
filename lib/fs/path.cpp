#include "lib/fs/path.hpp"

#include "lib/fs/fs.hpp"

namespace korvatine::fs {

namespace {
// True only for a path Clean leaves as it is that has neither "." nor ".."
// elements: non-empty elements (the leading one of an absolute path aside),
// no trailing slash. Paths a walk makes are so; they skip the general work.
bool plain(std::string_view path) {
  if (path.empty() || path == "/") return false;
  size_t i = path[0] == '/' ? 1 : 0;
  while (true) {
    size_t slash = path.find('/', i);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    // Not empty, not "." nor "..".
    size_t n = end - i;
    if (n == 0 || (path[i] == '.' && (n == 1 || (n == 2 && path[i + 1] == '.')))) return false;
    if (slash == std::string_view::npos) return true;
    i = slash + 1;
  }
}
}  // namespace

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out(n + 1, '\0');
  size_t w = 0, r = 0, dotdot = 0;
  if (rooted) {
    out[w++] = '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (w > dotdot) {
        --w;
        while (w > dotdot && out[w] != '/') --w;
      } else if (!rooted) {
        if (w > 0) out[w++] = '/';
        out[w++] = '.';
        out[w++] = '.';
        dotdot = w;
      }
    } else {
      if ((rooted && w != 1) || (!rooted && w != 0)) out[w++] = '/';
      for (; r < n && path[r] != '/'; ++r) out[w++] = path[r];
    }
  }
  if (w == 0) return ".";
  out.resize(w);
  return out;
}

std::string Join(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (auto e : elems) {
    if (e.empty()) continue;
    if (any) joined.push_back('/');
    joined += e;
    any = true;
  }
  return any ? Clean(joined) : "";
}

std::string Dir(std::string_view path) {
  size_t i = path.rfind('/');
  // What follows the last slash plays no part in a plain directory.
  if (i != std::string_view::npos && i > 0 && plain(path.substr(0, i))) return std::string(path.substr(0, i));
  return Clean(i == std::string_view::npos ? std::string_view() : path.substr(0, i + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t i = path.rfind('/');
  if (i != std::string_view::npos) path = path.substr(i + 1);
  if (path.empty()) return "/";
  return std::string(path);
}

Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  // A plain path below a plain base: what follows the base and its slash.
  if (targpath.size() > basepath.size() + 1 && targpath.starts_with(basepath) && targpath[basepath.size()] == '/') {
    std::string_view below = targpath.substr(basepath.size() + 1);
    if (below[0] != '/' && plain(basepath) && plain(below)) return std::string(below);
  }
  std::string base = Clean(basepath);
  std::string targ = Clean(targpath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  auto cannot = [&] {
    return fail("Rel: can't make " + std::string(targpath) + " relative to " + std::string(basepath));
  };
  bool baseSlashed = !base.empty() && base[0] == '/';
  bool targSlashed = !targ.empty() && targ[0] == '/';
  if (baseSlashed != targSlashed) return cannot();
  size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (targ.compare(t0, ti - t0, base, b0, bi - b0) != 0) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (base.compare(b0, bi - b0, "..") == 0) return cannot();
  if (b0 != bl) {
    // Elements of the base are left: go up before going down.
    size_t seps = 0;
    for (size_t k = b0; k < bl; ++k)
      if (base[k] == '/') ++seps;
    std::string out = "..";
    for (size_t k = 0; k < seps; ++k) out += "/..";
    if (t0 != tl) out += "/" + targ.substr(t0);
    return out;
  }
  return targ.substr(t0);
}

Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  auto wd = Getwd();
  if (!wd) return fail(wd.error());
  return Join(*wd, path);
}

}  // namespace korvatine::fs
