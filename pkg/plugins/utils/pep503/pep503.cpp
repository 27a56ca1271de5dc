#include "pkg/plugins/utils/pep503/pep503.hpp"

#include "lib/unicode/unicode.hpp"

namespace korvatine::plugins::utils::pep503 {

std::string NormalizeName(std::string_view name) {
  std::string joined;
  joined.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (c == '-' || c == '_' || c == '.') {
      while (i < name.size() && (name[i] == '-' || name[i] == '_' || name[i] == '.')) ++i;
      joined += '-';
      continue;
    }
    joined += c;
    ++i;
  }
  return unicode::toLower(joined);
}

}  // namespace korvatine::plugins::utils::pep503
