/*
 * Logs the text of each settings problem and returns one common error, or success without any
 * problem.
 */
#include "pkg/core/pipeline/resource/spec.hpp"

#include "pkg/core/log/log.hpp"

namespace korvatine::core::pipeline::resource {

Status ReportSpecErrors(const std::vector<Error>& errs, const Error& wrongSpec) {
  for (const auto& e : errs) log::Errorf("%s", e.message());
  if (!errs.empty()) return fail(wrongSpec);
  return {};
}

}  // namespace korvatine::core::pipeline::resource
