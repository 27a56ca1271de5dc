#include "lib/sprig/semver.hpp"

#include <map>
#include <mutex>

#include "lib/format/format.hpp"

#include "lib/sprig/goregex.hpp"

namespace korvatine::sprig::semver {

namespace {

const Error& errInvalidSemVer() {
  static const Error e("Invalid Semantic Version");
  return e;
}

const char* const kVersion =
    R"(v?([0-9]+)(\.[0-9]+)?(\.[0-9]+)?(-([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?(\+([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?)";
const char* const kCv =
    R"(v?([0-9|x|X|\*]+)(\.[0-9|x|X|\*]+)?(\.[0-9|x|X|\*]+)?(-([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?(\+([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?)";
const char* const kOps = R"(|=|!=|>|<|>=|=>|<=|=<|~|~>|\^)";

const GoRegexp& re(const std::string& expr) {
  // The patterns are fixed; compiling them cannot fail.
  static std::map<std::string, std::shared_ptr<const GoRegexp>> cache;
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  auto& slot = cache[expr];
  if (!slot) slot = *GoRegexp::compile(expr);
  return *slot;
}

const GoRegexp& versionRe() { return re(std::string("^") + kVersion + "$"); }
const GoRegexp& constraintRe() { return re(std::string(R"(^\s*()") + kOps + R"()\s*()" + kCv + R"()\s*$)"); }
const GoRegexp& rangeRe() { return re(std::string(R"(\s*()") + kCv + R"()\s+-\s+()" + kCv + R"()\s*)"); }
const GoRegexp& findRe() { return re(std::string("(") + kOps + R"()\s*()" + kCv + ")"); }
const GoRegexp& validRe() {
  return re(std::string(R"(^(\s*()") + kOps + R"()\s*()" + kCv + R"()\s*)((?:\s+|,\s*)()" + kOps + R"()\s*()" + kCv +
            R"()\s*)*$)");
}

bool parseU64(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (v > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = v;
  return true;
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string> splitDots(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return out;
    start = dot + 1;
  }
}

int comparePrePart(const std::string& s, const std::string& o) {
  if (s == o) return 0;
  if (s.empty()) return o.empty() ? 1 : -1;
  if (o.empty()) return 1;
  std::uint64_t si = 0, oi = 0;
  bool sNum = parseU64(s, si), oNum = parseU64(o, oi);
  if (!sNum && !oNum) return s > o ? 1 : -1;
  if (!oNum) return -1;
  if (!sNum) return 1;
  return si > oi ? 1 : -1;
}

int comparePrerelease(const std::string& v, const std::string& o) {
  auto sp = splitDots(v), op = splitDots(o);
  size_t l = std::max(sp.size(), op.size());
  for (size_t i = 0; i < l; ++i) {
    int d = comparePrePart(i < sp.size() ? sp[i] : "", i < op.size() ? op[i] : "");
    if (d != 0) return d;
  }
  return 0;
}

int cmp(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

bool isX(std::string_view s) { return s == "x" || s == "X" || s == "*"; }

std::string vPrefix(const Version& v) { return !v.original.empty() && v.original[0] == 'v' ? "v" : ""; }

using C = Constraints::Constraint;

bool preBlocked(const Version& v, const C& c) { return !v.pre.empty() && c.con.pre.empty(); }

bool tilde(const Version& v, const C& c) {
  if (preBlocked(v, c)) return false;
  if (v.compare(c.con) < 0) return false;
  if (c.con.major == 0 && c.con.minor == 0 && c.con.patch == 0 && !c.minorDirty && !c.patchDirty) return true;
  if (v.major != c.con.major) return false;
  if (v.minor != c.con.minor && !c.minorDirty) return false;
  return true;
}

bool check(const Version& v, const C& c) {
  const std::string& op = c.op;
  if (op.empty() || op == "=") {
    if (preBlocked(v, c)) return false;
    if (c.dirty) return tilde(v, c);
    return v.compare(c.con) == 0;
  }
  if (op == "!=") {
    if (c.dirty) {
      if (preBlocked(v, c)) return false;
      if (c.con.major != v.major) return true;
      if (c.con.minor != v.minor && !c.minorDirty) return true;
      if (c.minorDirty) return false;
      if (c.con.patch != v.patch && !c.patchDirty) return true;
      if (c.patchDirty) {
        if (!v.pre.empty() || !c.con.pre.empty()) return comparePrerelease(v.pre, c.con.pre) != 0;
        return false;
      }
    }
    return v.compare(c.con) != 0;
  }
  if (op == ">") {
    if (preBlocked(v, c)) return false;
    if (!c.dirty) return v.compare(c.con) == 1;
    if (v.major > c.con.major) return true;
    if (v.major < c.con.major) return false;
    if (c.minorDirty) return false;
    if (c.patchDirty) return v.minor > c.con.minor;
    return v.compare(c.con) == 1;
  }
  if (op == "<") {
    if (preBlocked(v, c)) return false;
    return v.compare(c.con) < 0;
  }
  if (op == ">=" || op == "=>") {
    if (preBlocked(v, c)) return false;
    return v.compare(c.con) >= 0;
  }
  if (op == "<=" || op == "=<") {
    if (preBlocked(v, c)) return false;
    if (!c.dirty) return v.compare(c.con) <= 0;
    if (v.major > c.con.major) return false;
    if (v.major == c.con.major && v.minor > c.con.minor && !c.minorDirty) return false;
    return true;
  }
  if (op == "~" || op == "~>") return tilde(v, c);
  if (op == "^") {
    if (preBlocked(v, c)) return false;
    if (v.compare(c.con) < 0) return false;
    if (c.con.major > 0 || c.minorDirty) return v.major == c.con.major;
    if (c.con.major == 0 && v.major > 0) return false;
    if (c.con.minor > 0 || c.patchDirty) return v.minor == c.con.minor;
    if (c.con.minor == 0 && v.minor > 0) return false;
    return c.con.patch == v.patch;
  }
  return false;
}

Result<C> parseConstraint(const std::string& c) {
  bool found = false;
  auto m = constraintRe().findStringSubmatch(c, found);
  if (!found) return fail("improper constraint: " + c);
  C cs;
  cs.orig = m[2];
  cs.op = m[1];
  std::string ver = m[2];
  auto trim = [](const std::string& s) { return s.empty() ? s : s.substr(1); };
  if (isX(m[3]) || m[3].empty()) {
    ver = "0.0.0" + m[6];
    cs.dirty = true;
  } else if (isX(trim(m[4])) || m[4].empty()) {
    cs.minorDirty = true;
    cs.dirty = true;
    ver = m[3] + ".0.0" + m[6];
  } else if (isX(trim(m[5])) || m[5].empty()) {
    cs.dirty = true;
    cs.patchDirty = true;
    ver = m[3] + m[4] + ".0" + m[6];
  }
  auto v = parseVersion(ver);
  if (!v) return fail("constraint Parser Error");
  cs.con = *v;
  return cs;
}

std::string rewriteRange(std::string i) {
  auto matches = rangeRe().findAll(i, -1);
  if (matches.empty()) return i;
  std::string o = i;
  for (const auto& m : matches) {
    auto text = [&](size_t g) { return i.substr(static_cast<size_t>(m[g].first), static_cast<size_t>(m[g].second - m[g].first)); };
    std::string whole = text(0);
    std::string t = ">= " + text(1) + ", <= " + text(11) + " ";
    size_t at = o.find(whole);
    if (at != std::string::npos) o.replace(at, whole.size(), t);
  }
  return o;
}

}  // namespace

std::string Version::string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!metadata.empty()) s += "+" + metadata;
  return s;
}

int Version::compare(const Version& o) const {
  if (int d = cmp(major, o.major)) return d;
  if (int d = cmp(minor, o.minor)) return d;
  if (int d = cmp(patch, o.patch)) return d;
  if (pre.empty() && o.pre.empty()) return 0;
  if (pre.empty()) return 1;
  if (o.pre.empty()) return -1;
  return comparePrerelease(pre, o.pre);
}

Version Version::incMajor() const {
  Version n = *this;
  n.metadata.clear();
  n.pre.clear();
  n.patch = 0;
  n.minor = 0;
  n.major = major + 1;
  n.original = vPrefix(*this) + n.string();
  return n;
}

Version Version::incMinor() const {
  Version n = *this;
  n.metadata.clear();
  n.pre.clear();
  n.patch = 0;
  n.minor = minor + 1;
  n.original = vPrefix(*this) + n.string();
  return n;
}

Version Version::incPatch() const {
  Version n = *this;
  n.metadata.clear();
  n.pre.clear();
  // A pre-release becomes its release; a release moves to the next patch.
  if (pre.empty()) n.patch = patch + 1;
  n.original = vPrefix(*this) + n.string();
  return n;
}

Result<Version> parseVersion(std::string_view v) {
  bool found = false;
  auto m = versionRe().findStringSubmatch(v, found);
  if (!found) return fail(errInvalidSemVer());
  Version sv;
  sv.metadata = m[8];
  sv.pre = m[5];
  sv.original = std::string(v);
  if (!parseU64(m[1], sv.major)) return fail("Error parsing version segment: strconv.ParseUint: parsing " + quote(m[1]) + ": value out of range");
  if (!m[2].empty() && !parseU64(m[2].substr(1), sv.minor)) {
    return fail("Error parsing version segment: strconv.ParseUint: parsing " + quote(m[2].substr(1)) + ": value out of range");
  }
  if (!m[3].empty() && !parseU64(m[3].substr(1), sv.patch)) {
    return fail("Error parsing version segment: strconv.ParseUint: parsing " + quote(m[3].substr(1)) + ": value out of range");
  }
  if (!sv.pre.empty()) {
    for (const auto& part : splitDots(sv.pre)) {
      if (allDigits(part) && part.size() > 1 && part[0] == '0') return fail("Version segment starts with 0");
    }
  }
  return sv;
}

bool Constraints::check(const Version& v) const {
  for (const auto& ands : ors) {
    bool joy = true;
    for (const auto& c : ands) {
      if (!semver::check(v, c)) {
        joy = false;
        break;
      }
    }
    if (joy) return true;
  }
  return false;
}

Result<Constraints> parseConstraints(std::string_view cIn) {
  std::string c = rewriteRange(std::string(cIn));
  Constraints out;
  size_t start = 0;
  for (;;) {
    size_t bar = c.find("||", start);
    std::string part = c.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!validRe().matchString(part)) return fail("improper constraint: " + part);
    auto cs = findRe().findAllString(part, -1);
    if (cs.empty()) cs.push_back(part);
    std::vector<C> ands;
    for (const auto& s : cs) {
      auto pc = parseConstraint(s);
      if (!pc) return fail(pc.error());
      ands.push_back(*pc);
    }
    out.ors.push_back(std::move(ands));
    if (bar == std::string::npos) break;
    start = bar + 2;
  }
  return out;
}

}  // namespace korvatine::sprig::semver
