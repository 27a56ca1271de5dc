/*
 * Produces the version block and decides whether a newer release gets announced. The check runs
 * straight through: fetch the index with the caller's function, pull the tag out of the JSON,
 * parse both versions, compare, log. The index is decoded before the running version is looked at,
 * so a malformed document is an error even for a build that has no version.
 */
#include "cmd/version.hpp"

#include <cctype>

#include "buildinfo.hpp"
#include "lib/format/format.hpp"
#include "lib/semver/semver.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::cmd {

namespace log = core::log;

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::string& BuildTime() {
  static const std::string t = KORVATINE_BUILD_TIME;
  return t;
}

namespace {

std::string toolchain() {
#if defined(__clang__)
  // Clang is tested first because it defines __GNUC__ as well.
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
  // Eleven columns match "Application" and "Build Time ", so the colons line up: "GCC" is followed
  // by eight blanks.
  return format("%-11s:\t%s %s/%s", name, ver, os, arch);
}

// Case-insensitive member lookup as Go's JSON decoding does it: the last
// key that matches wins.
const Value* member(const Value& obj, const std::string& name) {
  // Points into obj, so it is good only as long as obj is. Null means no such key, which differs
  // from a key holding JSON null.
  const Value* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != name.size()) continue;
    bool same = true;
    // The casts matter: tolower is undefined for negative values, which plain char can hold for
    // non-ASCII bytes.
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
    // Cuts the library's prefix: "[json.exception.parse_error.101] parse error" becomes "parse
    // error". Messages in another form stay whole.
    if (size_t at = msg.find("] "); msg.rfind("[json.exception", 0) == 0 && at != std::string::npos)
      msg = msg.substr(at + 2);
    return fail(msg);
  }
  // JSON null passes for either type, so a caller still has to test for it before using the value.
  auto expect = [](const Value& v, const char* field, bool object) -> Status {
    if (v.is_null() || (object ? v.is_object() : v.is_string())) return {};
    return fail(format("cannot read %s %s as %s", kindOf(v), field, object ? "an object" : "a string"));
  };
  if (auto st = expect(doc, "release index", true); !st) return fail(st.error());
  if (doc.is_null()) return std::string();
  // Checked for shape only; the entries don't affect the tag, but a wrong type among them rejects
  // the whole document.
  if (const Value* changelogs = member(doc, "changelogs"); changelogs && !changelogs->is_null()) {
    if (!changelogs->is_array()) return fail(format("cannot read %s changelogs as a list", kindOf(*changelogs)));
    for (const auto& c : *changelogs)
      if (auto st = expect(c, "changelog", true); !st) return fail(st.error());
  }
  const Value* latest = member(doc, "latest");
  if (!latest || latest->is_null()) return std::string();
  if (auto st = expect(*latest, "latest", true); !st) return fail(st.error());
  std::string tag;
  // The first two fields are checked and then dropped. A tag of 5 ends here with "cannot read
  // number tag as a string".
  for (const char* field : {"author", "publishedat", "tag"}) {
    const Value* v = member(*latest, field);
    if (!v) continue;
    if (auto st = expect(*v, field, false); !st) return fail(st.error());
    // The string test skips null, which expect lets through and on which get would throw.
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

Status CheckLatestPublishedVersion(const ReleaseCheck& check) {
  if (check.indexURL.empty()) {
    log::Debug("no release index address in this build, not checking for a newer release");
    return {};
  }
  auto body = check.get(check.indexURL);
  if (!body) {
    // The payload, not the text, tells a body that broke off from a request that failed.
    if (body.error().as<BodyReadError>()) return fail(errorf("unable to read the latest version of korvatine: %w", body.error()));
    return fail(errorf("unable to check for the latest version of korvatine: %w", body.error()));
  }
  auto tag = latestTag(*body);
  if (!tag) return fail(errorf("unable to parse the latest version of korvatine: %w", tag.error()));
  if (check.version.empty()) return {};
  auto current = semver::Version::Parse(check.version);
  if (!current) {
    log::Warningf("unable to parse the current version of korvatine: %v", current.error());
    return {};
  }
  auto latest = semver::Version::Parse(*tag);
  if (!latest) {
    log::Warningf("unable to parse the latest version of korvatine: %v", latest.error());
    return {};
  }
  // Semantic version order: 0.127.0-rc.1 is older than 0.127.0, while 0.127.0+build is not, since
  // build metadata doesn't count.
  if (current->LessThan(*latest)) {
    // The versions are printed in parsed form, but the notes address takes the raw tag: "0.127.0"
    // here, "v0.127.0/" there.
    log::Infof("| A new release is available: %q -> %q", current->String(), latest->String());
    // Without a notes address there is nothing to point at.
    if (!check.notesURL.empty()) log::Infof("| More information on %s%s/", check.notesURL, *tag);
  }
  return {};
}

}  // namespace korvatine::cmd
