// Go-style printf: the input is a format string, a NUL, then operands
// separated by NUL bytes, each a type letter and its text. Also quoting,
// unquoting and float text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/format/format.hpp"

using namespace korvatine;

namespace {
// Yields at least one part, even for empty input, so the caller may use parts[0] unchecked.
// Adjacent NULs give empty parts: "a", NUL, NUL, "b" becomes "a", "", "b".
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t nul = s.find('\0', start);
    parts.push_back(s.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) return parts;
    start = nul + 1;
  }
}

// The first byte picks the type and is dropped even when unknown: "i42" is the integer 42, "zab"
// the string "ab". Numbers without digits read as 0, and integers out of range clamp to the type's
// limit.
Arg operand(const std::string& p) {
  if (p.empty()) return Arg();
  std::string rest = p.substr(1);
  switch (p[0]) {
    case 'i': return Arg(static_cast<long long>(std::strtoll(rest.c_str(), nullptr, 10)));
    case 'u': return Arg(static_cast<unsigned long long>(std::strtoull(rest.c_str(), nullptr, 10)));
    case 'f': return Arg(std::strtod(rest.c_str(), nullptr));
    case 'F': return Arg(static_cast<float>(std::strtod(rest.c_str(), nullptr)));
    case 'b': return Arg(!rest.empty());
    case 'c': return Arg(rest.empty() ? 'x' : rest[0]);
    case 'e': return Arg(Error(rest));
    case 'l': return Arg(std::vector<std::string>{rest, rest + rest});
    case 'j': {
      // Parsing with exceptions off returns a discarded value for bad JSON, which then goes in as
      // plain text.
      auto v = Value::parse(rest, nullptr, false);
      return v.is_discarded() ? Arg(rest) : Arg(v);
    }
    default: return Arg(rest);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  std::string input(reinterpret_cast<const char*>(bytes), size);
  auto parts = split(input);
  std::vector<Arg> args;
  for (size_t i = 1; i < parts.size(); ++i) args.push_back(operand(parts[i]));
  (void)vformat(parts[0], args);
  (void)verrorf(parts[0], args);
  (void)vsprint(args);
  (void)vsprintln(args);

  std::string q = quote(input);
  auto back = unquote(q);
  if (!back || *back != input) std::abort();  // quoting must round-trip every byte string
  (void)quoteToASCII(input);
  (void)unquote(input);

  // Eight bytes form the double, taken as raw bits so NaN and infinities occur; the ninth picks
  // the verb and the tenth the precision. A ninth byte of 7 gives 7 % 5 = 2, so 'f'; the modulus
  // also keeps the array's closing NUL out of reach.
  if (size >= 10) {
    double v;
    std::memcpy(&v, bytes, sizeof v);
    static const char kFormats[] = "eEfgG";
    char fmt = kFormats[bytes[8] % 5];
    int prec = static_cast<int>(bytes[9]) - 1;  // -1 .. 254
    (void)formatFloat(v, fmt, prec, 64);
    (void)formatFloat(v, fmt, prec, 32);
  }
  return 0;
}
