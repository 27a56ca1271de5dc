#include "pkg/plugins/utils/truncate/truncate.hpp"

#include "lib/unicode/unicode.hpp"

namespace korvatine::plugins::utils::truncate {

std::string String(std::string_view text, int n) {
  if (n <= 0) return "";
  size_t pos = 0;
  for (int count = 0; pos < text.size(); count++) {
    if (count == n) return std::string(text.substr(0, pos)) + "...";
    size_t width = 1;
    unicode::decodeRune(text, pos, width);
    pos += width;
  }
  return std::string(text);
}

}  // namespace korvatine::plugins::utils::truncate
