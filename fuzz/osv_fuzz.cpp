// OSV answers, package URLs and NuGet versions: decoding never crashes, and
// the NuGet order is antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/input.hpp"
#include "pkg/plugins/resources/vulnerability/osv/osv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace osv = korvatine::plugins::resources::vulnerability::osv;
  auto in = korvatine::fuzz::splitFirstLine(data, size);
  (void)osv::parsePurl(in.text);
  (void)osv::severityRank(in.first);
  (void)osv::parseQueryResponse(in.text);
  auto scheme = osv::versionSchemeOf("NuGet");
  auto ab = (*scheme)->Compare(in.first, in.second);
  auto ba = (*scheme)->Compare(in.second, in.first);
  if (ab && ba && ((*ab > 0) != (*ba < 0))) std::abort();
  (void)(*scheme)->IsPrerelease(in.first);
  return 0;
}
