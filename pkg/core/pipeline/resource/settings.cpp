/*
 * Reports problems found in a kind's settings and picks the value a target writes.
 */
#include "pkg/core/pipeline/resource/settings.hpp"

#include "pkg/core/log/log.hpp"

namespace korvatine::core::pipeline::resource {

// The single texts go to the log only; the caller gets wrongSpec, or success for an empty list.
Status ReportSpecErrors(const std::vector<Error>& errs, const Error& wrongSpec) {
  for (const auto& e : errs) log::Errorf("%s", e.message());
  if (!errs.empty()) return fail(wrongSpec);
  return {};
}

std::string TargetValue(const std::string& specValue, const std::string& source, result::Target& result) {
  std::string value = source;
  if (!specValue.empty()) {
    log::Debugf("Using spec.Value instead of source input value.");
    value = specValue;
  }
  // With specValue "2.0" and source "1.0" this records "2.0".
  result.NewInformation = value;
  return value;
}

}  // namespace korvatine::core::pipeline::resource
