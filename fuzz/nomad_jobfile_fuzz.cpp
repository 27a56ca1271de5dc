// Nomad job files: the task images read from any text each carry a path the
// hcl target can address, and at most one variable reference was taken in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pkg/plugins/autodiscovery/nomad/nomad.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace nomad = korvatine::plugins::autodiscovery::nomad;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto specs = nomad::getNomadDockerSpecFromText(text, "job.nomad");
  if (!specs) return 0;
  for (const auto& s : *specs) {
    if (!s.Path.starts_with("variable.") && !s.Path.starts_with("job.")) std::abort();
    if (s.JobName.empty() || s.GroupName.empty() || s.TaskName.empty()) std::abort();
    (void)nomad::nomadTargetPrefix(s.Value, s);
  }
  return 0;
}
