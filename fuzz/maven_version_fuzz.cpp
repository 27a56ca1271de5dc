// Maven versions: any text parses or fails cleanly, and the order is a total
// preorder (reflexive, antisymmetric) on the texts of one input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/input.hpp"
#include "pkg/plugins/utils/mavenversion/mavenversion.hpp"

using namespace korvatine;
namespace mv = korvatine::plugins::utils::mavenversion;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  // "a\nb" compares a with b.
  auto [text, a, b] = fuzz::splitFirstLine(bytes, size);
  (void)mv::IsPrerelease(text);
  auto ab = mv::Compare(a, b);
  auto ba = mv::Compare(b, a);
  if (ab.has_value() != ba.has_value()) std::abort();
  if (ab && *ab != -*ba) std::abort();
  if (auto aa = mv::Compare(a, a); aa && *aa != 0) std::abort();
  if (auto t = mv::parse(a)) {
    for (const auto& tok : *t) {
      if (tok.prefix != '.' && tok.prefix != '-') std::abort();
      if (tok.numeric && tok.value.find_first_not_of("0123456789") != std::string::npos) std::abort();
    }
  }
  return 0;
}
