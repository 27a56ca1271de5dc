// Sniffing never reads outside its input and always names some type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/mime/sniff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string type = korvatine::mime::DetectContentType(in);
  if (type.empty()) std::abort();
  if (korvatine::mime::IsText(in) != type.starts_with("text/")) std::abort();
  return 0;
}
