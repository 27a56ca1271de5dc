// PEP 440 versions and specifiers: parsing never fails badly, and a parsed
// version's normal form parses back to an equal version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/pep440/pep440.hpp"

using namespace korvatine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(bytes), size);
  // "specifiers\nversion" checks the version against the specifiers.
  size_t nl = text.find('\n');
  std::string first = text.substr(0, nl);
  std::string second = nl == std::string::npos ? text : text.substr(nl + 1);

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
