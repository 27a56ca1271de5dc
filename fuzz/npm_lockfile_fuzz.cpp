// npm lock files: package-lock.json, pnpm-lock.yaml and yarn.lock readers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/plugins/autodiscovery/npm/lockfile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvatine::plugins::autodiscovery::npm;
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)parsePackageLock("package-lock.json", text, ".");
  (void)parsePnpmLock("pnpm-lock.yaml", text, ".");
  (void)parsePnpmLock("pnpm-lock.yaml", text, "packages/a");
  auto yarn = parseYarnLock("yarn.lock", text, ".");
  if (!yarn) std::abort();  // the root project never fails: odd lines are skipped
  // Descriptors and versions each come from one line.
  for (const auto& [descriptor, version] : yarn->byDescriptor)
    if (version.find('\n') != std::string::npos || descriptor.find('\n') != std::string::npos) std::abort();
  return 0;
}
