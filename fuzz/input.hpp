#pragma once
// What the harnesses make of libFuzzer's bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace korvatine::fuzz {

/// The bytes as text, and its parts before and after the first line feed
/// (the whole text again when there is none): "constraint\nversion" inputs.
struct Lines {
  std::string text, first, second;
};

inline Lines splitFirstLine(const uint8_t* bytes, size_t size) {
  Lines l;
  l.text.assign(reinterpret_cast<const char*>(bytes), size);
  size_t nl = l.text.find('\n');
  l.first = l.text.substr(0, nl);
  l.second = nl == std::string::npos ? l.text : l.text.substr(nl + 1);
  return l;
}

}  // namespace korvatine::fuzz
