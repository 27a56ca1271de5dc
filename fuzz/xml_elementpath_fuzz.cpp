// Element paths: compiling any text and running it on a small document.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/xml/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto doc = korvatine::xml::Read(
      "<p:a xmlns:p=\"u\" x=\"1\"><b id=\"2\">t<c/>u</b><b/><!-- c --><d><e>v</e></d></p:a>");
  std::string path(reinterpret_cast<const char*>(data), size);
  auto compiled = korvatine::xml::ElementPath::Compile(path);
  if (compiled) (void)compiled->FindAll(*doc);
  return 0;
}
