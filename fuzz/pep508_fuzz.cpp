// PEP 508 requirements: a parsed requirement's name leads its text, its
// version number is taken from its constraint, and what pins and bounds make
// of any constraint never fails badly.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/plugins/autodiscovery/pyproject/pep508.hpp"

using namespace korvatine::plugins::autodiscovery::pyproject;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  (void)exactPinnedVersion(text);
  (void)declaredLowerBound(text);
  auto dep = parsePEP508(text);
  if (!dep) return 0;
  if (dep->Name.empty() || text.find(dep->Name) == std::string::npos) std::abort();
  for (char c : dep->Name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) std::abort();
  if (!dep->Version.empty() && dep->Constraint.find(dep->Version) == std::string::npos) std::abort();
  const std::string pin = exactPinnedVersion(dep->Constraint);
  if (!pin.empty() && dep->Constraint.find(pin) == std::string::npos) std::abort();
  (void)declaredLowerBound(dep->Constraint);
  // The parsed parts read back the same, the constraint in parentheses (so
  // that one beginning with "@" is no direct reference). A ";" before the
  // first " ; " stays in the constraint or the extras, and would end the
  // text the second time.
  if (dep->Constraint.find(';') != std::string::npos || dep->Extras.find(';') != std::string::npos) return 0;
  auto again = parsePEP508(dep->Name + (dep->Extras.empty() ? "" : "[" + dep->Extras + "]") + " (" + dep->Constraint + ")");
  if (!again || again->Name != dep->Name || again->Extras != dep->Extras || again->Constraint != dep->Constraint)
    std::abort();
  return 0;
}
