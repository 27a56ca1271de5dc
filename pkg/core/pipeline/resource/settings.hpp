#pragma once
// What the kinds share around their settings: the entry's `spec` decoded
// into the kind's record and validated, the way problems with the settings are told,
// and the value a target writes.

#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::pipeline::resource {

/// Logs every problem at error level; `wrongSpec` when there is one.
Status ReportSpecErrors(const std::vector<Error>& errs, const Error& wrongSpec);

/// The value a target writes: the kind's own `value` setting when set (said at
/// debug level), else the source's; recorded as the result's NewInformation.
std::string TargetValue(const std::string& specValue, const std::string& source, result::Target& result);

/// The settings decoded into `SpecT` and checked by its `Validate`.
template <class SpecT>
Result<SpecT> DecodeSpec(const Value& value) {
  auto spec = record::decodeAs<SpecT>(value);
  if (!spec) return fail(spec.error());
  if (auto st = spec->Validate(); !st) return fail(st.error());
  return spec;
}

}  // namespace korvatine::core::pipeline::resource
