// Image references as crawlers find them in files, tag shapes and registry
// mirror tables: nothing crashes, the parts of a reference put back together
// give the reference, and a tag filter matches the tag it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/input.hpp"
#include "lib/regexp/regexp.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"
#include "pkg/plugins/utils/docker/docker.hpp"

using namespace korvatine;
namespace di = korvatine::plugins::resources::dockerimage;
namespace docker = korvatine::plugins::utils::docker;

namespace {

bool printableASCII(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

void checkReference(const std::string& text) {
  di::ReferenceInfo info = di::ParseOCIReferenceInfo(text);
  if (info.Tag.find_first_of(":/") != std::string::npos) std::abort();
  if (info.Tag.empty() && info.Digest.empty()) std::abort();
  if (!info.Digest.empty() && info.Digest[0] != '@') std::abort();
  size_t ats = 0;
  for (char c : text) ats += c == '@';
  if (ats > 1) {
    if (!info.Name.empty() || info.Tag != "latest" || !info.Digest.empty()) std::abort();
    return;
  }
  // A tag left empty ("name:") reads as latest.
  bool rebuilt = info.Name + info.Digest == text || info.Name + ":" + info.Tag + info.Digest == text ||
                 (info.Tag == "latest" && info.Name + ":" + info.Digest == text);
  if (!rebuilt) std::abort();
}

void checkTagFilter(const std::string& tag) {
  auto filter = di::getTagFilterFromValue(tag);
  if (!filter || !printableASCII(tag)) return;
  auto re = regexp::Regexp::Compile(*filter);
  if (!re) std::abort();
  if (!re->MatchString(tag)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  static bool quiet = (core::log::SetLevel(core::log::LevelError + 1), true);
  (void)quiet;
  fuzz::Lines in = fuzz::splitFirstLine(bytes, size);
  checkReference(in.text);
  checkReference(in.first);
  checkTagFilter(in.first);
  (void)di::sanitizeRegistryEndpoint(in.text);
  // First line: mirror prefix; second: upstream prefix.
  docker::RegistryMappings mappings{{in.first, in.second}};
  (void)docker::ResolveRegistryMappings(mappings, in.text);
  if (docker::ValidateRegistryMappings(mappings)) {
    std::string mirror = in.first, upstream = in.second;
    if (!mirror.empty() && mirror.back() == '/') mirror.pop_back();
    if (!upstream.empty() && upstream.back() == '/') upstream.pop_back();
    // Whole path segments only: mirror/x moves, mirrorx stays.
    if (docker::ResolveRegistryMappings(mappings, mirror + "/x") != upstream + "/x") std::abort();
    if (docker::ResolveRegistryMappings(mappings, mirror + "x") != mirror + "x") std::abort();
  }
  return 0;
}
