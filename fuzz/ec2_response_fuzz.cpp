// EC2 DescribeImages answers and <Errors> answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/aws/ec2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto images = korvatine::aws::ParseDescribeImagesResponse(text);
  auto error = korvatine::aws::ParseErrorResponse(text);
  // One document is either an answer or an error, never both.
  if (images && error) std::abort();
  if (error && error->Code.empty()) std::abort();
  return 0;
}
