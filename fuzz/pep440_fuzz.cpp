// PEP 440 versions and specifiers: parsing never fails badly, and a parsed
// version's normal form parses back to an equal version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/input.hpp"
#include "lib/pep440/pep440.hpp"

using namespace korvatine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  // "specifiers\nversion" checks the version against the specifiers.
  auto [text, first, second] = fuzz::splitFirstLine(bytes, size);

  for (const std::string& s : {text, first, second}) {
    auto v = pep440::Version::Parse(s);
    if (!v) continue;
    auto again = pep440::Version::Parse(v->String());
    if (!again || again->Compare(*v) != 0 || again->String() != v->String()) std::abort();
    (void)v->Public();
    (void)v->BaseVersion();
  }
  if (auto one = pep440::Specifier::Parse(first)) {
    if (auto v = pep440::Version::Parse(second)) (void)one->Check(*v);
  }
  if (auto set = pep440::Specifiers::Parse(first)) {
    if (auto v = pep440::Version::Parse(second)) (void)set->Check(*v);
  }
  auto a = pep440::Version::Parse(first);
  auto b = pep440::Version::Parse(second);
  if (a && b && a->Compare(*b) != -b->Compare(*a)) std::abort();
  return 0;
}
