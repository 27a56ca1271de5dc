// Semantic versions and constraints: parsing never fails badly, and a parsed
// version's normal form parses back to an equal version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/input.hpp"
#include "lib/semver/semver.hpp"

using namespace korvatine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  // "constraint\nversion" checks the version against the constraint.
  auto [text, first, second] = fuzz::splitFirstLine(bytes, size);

  for (const std::string& s : {text, first, second}) {
    auto v = semver::Version::Parse(s);
    if (v) {
      auto again = semver::Version::Parse(v->String());
      if (!again || again->Compare(*v) != 0 || again->String() != v->String()) std::abort();
      if (v->Compare(*v) != 0) std::abort();
    }
    auto strict = semver::Version::ParseStrict(s);
    if (strict && !v) std::abort();  // strict versions are lenient versions too
  }
  auto c = semver::Constraints::Parse(first);
  if (c.has_value() != semver::IsValidConstraint(first)) std::abort();
  if (c) {
    if (auto v = semver::Version::Parse(second)) (void)c->Check(*v);
  }
  auto a = semver::Version::Parse(first);
  auto b = semver::Version::Parse(second);
  if (a && b && a->Compare(*b) != -b->Compare(*a)) std::abort();
  return 0;
}
