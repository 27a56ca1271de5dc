#include "cmd/version.hpp"

#include <re2/re2.h>

#include <cctype>
#include <charconv>

#include "buildinfo.hpp"
#include "lib/format/format.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::cmd {

namespace log = core::log;

const std::string& Version() {
  static const std::string v = KORVATINE_VERSION;
  return v;
}

const std::string& BuildTime() {
  static const std::string t = KORVATINE_BUILD_TIME;
  return t;
}

namespace {

std::string toolchain() {
#if defined(__clang__)
  std::string name = "Clang";
  std::string ver = format("%d.%d.%d", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  std::string name = "GCC";
  std::string ver = format("%d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  std::string name = "C++";
  std::string ver = "unknown";
#endif
#if defined(__x86_64__)
  const char* arch = "amd64";
#elif defined(__aarch64__)
  const char* arch = "arm64";
#elif defined(__i386__)
  const char* arch = "386";
#elif defined(__arm__)
  const char* arch = "arm";
#else
  const char* arch = "unknown";
#endif
#if defined(__linux__)
  const char* os = "linux";
#else
  const char* os = "unknown";
#endif
  return format("%-11s:\t%s %s/%s", name, ver, os, arch);
}

bool devWarningDone = false;

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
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

int comparePrerelease(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  std::vector<std::string> pa = splitDots(a), pb = splitDots(b);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    bool na = allDigits(pa[i]), nb = allDigits(pb[i]);
    if (na && nb) {
      unsigned long long x = std::stoull(pa[i]), y = std::stoull(pb[i]);
      if (x != y) return x < y ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (pa[i] != pb[i]) {
      return pa[i] < pb[i] ? -1 : 1;
    }
  }
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

// Case-insensitive member lookup as Go's JSON decoding does it: the last
// key that matches wins.
const Value* member(const Value& obj, const std::string& name) {
  const Value* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) found = &*it;
  }
  return found;
}

std::string kindOf(const Value& v) {
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  return "null";
}

// The tag of the latest release from the index document.
Result<std::string> latestTag(const std::string& body) {
  Value doc;
  try {
    doc = Value::parse(body);
  } catch (const std::exception& e) {
    std::string msg = e.what();
    if (size_t at = msg.find("] "); msg.rfind("[json.exception", 0) == 0 && at != std::string::npos)
      msg = msg.substr(at + 2);
    return fail(msg);
  }
  auto expect = [](const Value& v, const char* field, bool object) -> Status {
    if (v.is_null() || (object ? v.is_object() : v.is_string())) return {};
    return fail(format("cannot read %s %s as %s", kindOf(v), field, object ? "an object" : "a string"));
  };
  if (auto st = expect(doc, "release index", true); !st) return fail(st.error());
  if (doc.is_null()) return std::string();
  if (const Value* changelogs = member(doc, "changelogs"); changelogs && !changelogs->is_null()) {
    if (!changelogs->is_array()) return fail(format("cannot read %s changelogs as a list", kindOf(*changelogs)));
    for (const auto& c : *changelogs)
      if (auto st = expect(c, "changelog", true); !st) return fail(st.error());
  }
  const Value* latest = member(doc, "latest");
  if (!latest || latest->is_null()) return std::string();
  if (auto st = expect(*latest, "latest", true); !st) return fail(st.error());
  std::string tag;
  for (const char* field : {"author", "publishedat", "tag"}) {
    const Value* v = member(*latest, field);
    if (!v) continue;
    if (auto st = expect(*v, field, false); !st) return fail(st.error());
    if (std::string(field) == "tag" && v->is_string()) tag = v->get<std::string>();
  }
  return tag;
}

}  // namespace

void Show(const std::string& version, const std::string& buildTime) {
  log::Info("");
  log::Infof("Application:\t%s", version);
  log::Info(toolchain());
  log::Infof("Build Time :\t%s", buildTime);
  log::Info("");
}

std::string SemVer::String() const {
  std::string s = format("%d.%d.%d", major, minor, patch);
  if (!prerelease.empty()) s += "-" + prerelease;
  if (!metadata.empty()) s += "+" + metadata;
  return s;
}

Result<SemVer> parseSemVer(const std::string& text) {
  static const RE2 re(
      R"(v?([0-9]+)(\.[0-9]+)?(\.[0-9]+)?(-([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?(\+([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?)");
  std::string major, minor, patch, pre, meta;
  if (!RE2::FullMatch(text, re, &major, &minor, &patch, nullptr, &pre, nullptr, nullptr, &meta))
    return fail("invalid semantic version");
  SemVer v;
  auto number = [](const std::string& digits, unsigned long long& out) -> Status {
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (ec != std::errc() || p != digits.data() + digits.size())
      return fail(format("error parsing version segment: %s", digits));
    return {};
  };
  if (auto st = number(major, v.major); !st) return fail(st.error());
  if (!minor.empty())
    if (auto st = number(minor.substr(1), v.minor); !st) return fail(st.error());
  if (!patch.empty())
    if (auto st = number(patch.substr(1), v.patch); !st) return fail(st.error());
  for (const auto& part : splitDots(pre))
    if (!pre.empty() && allDigits(part) && part.size() > 1 && part[0] == '0')
      return fail("version segment starts with 0");
  v.prerelease = pre;
  v.metadata = meta;
  return v;
}

int compareSemVer(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return comparePrerelease(a.prerelease, b.prerelease);
}

Result<bool> IsGreaterThan(const std::string& programVersion, const std::string& requiredVersion) {
  if (programVersion.empty()) {
    if (!devWarningDone) {
      log::Warning(
          "Korvatine binary version is unset. This means you are using a development version that ignores manifest "
          "version constraint.\n");
      devWarningDone = true;
    }
    return true;
  }
  std::string required = requiredVersion.empty() ? "0.0.0" : requiredVersion;
  auto want = parseSemVer(required);
  if (!want) return fail(format("can't parse Korvatine manifest version %q - %q", required, want.error().message()));
  auto have = parseSemVer(programVersion);
  if (!have)
    return fail(format("can't parse Korvatine binary version %q - %q", programVersion, have.error().message()));
  have->prerelease.clear();
  have->metadata.clear();
  return compareSemVer(*have, *want) >= 0;
}

void ResetDevWarningForTesting() { devWarningDone = false; }

Status CheckLatestPublishedVersion(const ReleaseCheck& check) {
  if (check.indexURL.empty()) {
    log::Debug("no release index address in this build, not checking for a newer release");
    return {};
  }
  auto body = check.get(check.indexURL);
  if (!body) {
    if (body.error().as<BodyReadError>()) return fail(errorf("unable to read the latest version of korvatine: %w", body.error()));
    return fail(errorf("unable to check for the latest version of korvatine: %w", body.error()));
  }
  auto tag = latestTag(*body);
  if (!tag) return fail(errorf("unable to parse the latest version of korvatine: %w", tag.error()));
  if (check.version.empty()) return {};
  auto current = parseSemVer(check.version);
  if (!current) {
    log::Warningf("unable to parse the current version of korvatine: %v", current.error());
    return {};
  }
  auto latest = parseSemVer(*tag);
  if (!latest) {
    log::Warningf("unable to parse the latest version of korvatine: %v", latest.error());
    return {};
  }
  if (compareSemVer(*current, *latest) < 0) {
    log::Infof("| A new release is available: %q -> %q", current->String(), latest->String());
    // Without a notes address there is nothing to point at.
    if (!check.notesURL.empty()) log::Infof("| More information on %s%s/", check.notesURL, *tag);
  }
  return {};
}

}  // namespace korvatine::cmd
