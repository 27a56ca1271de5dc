// Semantic-version functions.

#include "lib/sprig/internal.hpp"
#include "lib/sprig/semver.hpp"

namespace korvatine::sprig::detail {

namespace {

/// *semver.Version (or semver.Version, the value an Inc method returns).
class VersionObject : public tmpl::Object {
 public:
  static constexpr std::string_view kTypeName = "*semver.Version";
  VersionObject(semver::Version v, bool pointer) : v_(std::move(v)), pointer_(pointer) {}
  std::string typeName() const override { return pointer_ ? "*semver.Version" : "semver.Version"; }
  std::string string() const override { return v_.string(); }
  std::string kind() const override { return pointer_ ? "ptr" : "struct"; }
  std::optional<Function> method(std::string_view name) const override;
  bool equals(const tmpl::Object& o) const override {
    // Pointers are equal only when they are the same object, as in Go.
    if (pointer_) return this == &o;
    auto v = dynamic_cast<const VersionObject*>(&o);
    return v && !v->pointer_ && v->v_.string() == v_.string() && v->v_.original == v_.original;
  }
  Value toValue() const override { return v_.string(); }
  const semver::Version& version() const { return v_; }

 private:
  semver::Version v_;
  bool pointer_;
};

using VersionArg = Obj<VersionObject>;

Val versionVal(semver::Version v, bool pointer) {
  return Val::object(std::make_shared<const VersionObject>(std::move(v), pointer));
}

std::optional<Function> VersionObject::method(std::string_view name) const {
  const semver::Version v = v_;
  if (name == "Major") return fn([v]() { return v.major; });
  if (name == "Minor") return fn([v]() { return v.minor; });
  if (name == "Patch") return fn([v]() { return v.patch; });
  if (name == "Prerelease") return fn([v]() { return v.pre; });
  if (name == "Metadata") return fn([v]() { return v.metadata; });
  if (name == "Original") return fn([v]() { return v.original; });
  if (name == "String") return fn([v]() { return v.string(); });
  if (name == "IncMajor") return fn([v]() { return versionVal(v.incMajor(), false); });
  if (name == "IncMinor") return fn([v]() { return versionVal(v.incMinor(), false); });
  if (name == "IncPatch") return fn([v]() { return versionVal(v.incPatch(), false); });
  if (name == "Compare") return fn([v](VersionArg o) { return v.compare(o->version()); });
  if (name == "LessThan") return fn([v](VersionArg o) { return v.compare(o->version()) < 0; });
  if (name == "GreaterThan") return fn([v](VersionArg o) { return v.compare(o->version()) > 0; });
  if (name == "Equal") return fn([v](VersionArg o) { return v.compare(o->version()) == 0; });
  return std::nullopt;
}

}  // namespace

void addSemver(FuncMap& m) {
  m["semver"] = fn([](std::string version) -> Result<Val> {
    auto v = semver::parseVersion(version);
    if (!v) return fail(v.error());
    return versionVal(*v, true);
  });
  m["semverCompare"] = fn([](std::string constraint, std::string version) -> Result<bool> {
    auto c = semver::parseConstraints(constraint);
    if (!c) return fail(c.error());
    auto v = semver::parseVersion(version);
    if (!v) return fail(v.error());
    return c->check(*v);
  });
}

}  // namespace korvatine::sprig::detail
