// Semantic-version functions.

#include "lib/sprig/internal.hpp"
#include "lib/semver/semver.hpp"

namespace korvatine::sprig::detail {

namespace {

/// *semver.Version (or semver.Version, the value an Inc method returns).
class VersionObject : public tmpl::Object {
 public:
  static constexpr std::string_view kTypeName = "*semver.Version";
  VersionObject(korvatine::semver::Version v, bool pointer) : v_(std::move(v)), pointer_(pointer) {}
  std::string typeName() const override { return pointer_ ? "*semver.Version" : "semver.Version"; }
  std::string string() const override { return v_.String(); }
  std::string kind() const override { return pointer_ ? "ptr" : "struct"; }
  std::optional<Function> method(std::string_view name) const override;
  // The pointer_ flag splits equality in two: with it set, two objects holding the same version
  // still differ; without it, the text decides.
  bool equals(const tmpl::Object& o) const override {
    // Pointers are equal only when they are the same object, as in Go.
    if (pointer_) return this == &o;
    auto v = dynamic_cast<const VersionObject*>(&o);
    // A value equals only another value, and the original text counts too: versions written
    // "v1.4.2" and "1.4.2" differ here even where String gives one text for both.
    return v && !v->pointer_ && v->v_.String() == v_.String() && v->v_.Original() == v_.Original();
  }
  Value toValue() const override { return v_.String(); }
  const korvatine::semver::Version& version() const { return v_; }

 private:
  korvatine::semver::Version v_;
  bool pointer_;
};

using VersionArg = Obj<VersionObject>;

// Wraps a version for templates. The semver function passes true for pointer and the Inc methods
// pass false; the flag then decides typeName, kind and how equals compares.
Val versionVal(korvatine::semver::Version v, bool pointer) {
  return Val::object(std::make_shared<const VersionObject>(std::move(v), pointer));
}

// Go's Inc methods: the next major, minor or patch release, without pre-release or build parts.
korvatine::semver::Version increment(const korvatine::semver::Version& v, int part) {
  std::uint64_t major = v.Major(), minor = v.Minor(), patch = v.Patch();
  if (part == 0) {
    ++major;
    minor = patch = 0;
  } else if (part == 1) {
    ++minor;
    patch = 0;
  } else if (v.Prerelease().empty()) {
    ++patch;  // a pre-release becomes its own release
  }
  // The result is built as text and parsed again, so it carries its own Original. A leading v is
  // kept: raising the minor number of v1.4.2 parses "v1.5.0".
  std::string prefix = !v.Original().empty() && v.Original()[0] == 'v' ? "v" : "";
  auto next = korvatine::semver::Version::Parse(prefix + std::to_string(major) + "." + std::to_string(minor) + "." +
                                                std::to_string(patch));
  // If the rebuilt text does not parse, the input version comes back unraised.
  return next ? *next : v;
}

// Each function returned holds its own copy of the version, so it stays usable after this object
// is gone. An unknown name gives nullopt.
std::optional<Function> VersionObject::method(std::string_view name) const {
  const korvatine::semver::Version v = v_;
  if (name == "Major") return fn([v]() { return v.Major(); });
  if (name == "Minor") return fn([v]() { return v.Minor(); });
  if (name == "Patch") return fn([v]() { return v.Patch(); });
  if (name == "Prerelease") return fn([v]() { return v.Prerelease(); });
  if (name == "Metadata") return fn([v]() { return v.Metadata(); });
  if (name == "Original") return fn([v]() { return v.Original(); });
  if (name == "String") return fn([v]() { return v.String(); });
  if (name == "IncMajor") return fn([v]() { return versionVal(increment(v, 0), false); });
  if (name == "IncMinor") return fn([v]() { return versionVal(increment(v, 1), false); });
  if (name == "IncPatch") return fn([v]() { return versionVal(increment(v, 2), false); });
  if (name == "Compare") return fn([v](VersionArg o) { return v.Compare(o->version()); });
  if (name == "LessThan") return fn([v](VersionArg o) { return v.LessThan(o->version()); });
  if (name == "GreaterThan") return fn([v](VersionArg o) { return v.GreaterThan(o->version()); });
  if (name == "Equal") return fn([v](VersionArg o) { return v.Equal(o->version()); });
  return std::nullopt;
}

}  // namespace

void addSemver(FuncMap& m) {
  m["semver"] = fn([](std::string version) -> Result<Val> {
    auto v = korvatine::semver::Version::Parse(version);
    if (!v) return fail(v.error());
    return versionVal(*v, true);
  });
  // The constraint is parsed before the version, so when both texts are bad the caller gets the
  // constraint's error.
  m["semverCompare"] = fn([](std::string constraint, std::string version) -> Result<bool> {
    auto c = korvatine::semver::Constraints::Parse(constraint);
    if (!c) return fail(c.error());
    auto v = korvatine::semver::Version::Parse(version);
    if (!v) return fail(v.error());
    return c->Check(*v);
  });
}

}  // namespace korvatine::sprig::detail
