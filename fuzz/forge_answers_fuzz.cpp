// Paging headers and error bodies of forge answers: any text reads without
// failing, page numbers are never negative, and an error body's message is
// taken from the body itself. The input is the Link value, a newline, the
// X-Next-Page value, a newline, then the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pkg/plugins/utils/forgeclient/forgeclient.hpp"

using namespace korvatine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string values[2];
  for (auto& v : values) {
    size_t nl = in.find('\n');
    v = std::string(in.substr(0, nl));
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  http::Header h;
  h.Set("Link", values[0]);
  h.Set("X-Next-Page", values[1]);
  h.Set("X-Total-Pages", values[1]);
  int next = -1, last = -1;
  plugins::utils::forgeclient::ReadPaging(h, next, last);
  if (next < 0 || last < 0) std::abort();
  plugins::utils::forgeclient::Response r;
  r.StatusCode = 422;
  r.Body = std::string(in);
  auto st = r.Err();
  if (st) std::abort();
  (void)plugins::utils::forgeclient::ErrorMessage(in);
  return 0;
}
