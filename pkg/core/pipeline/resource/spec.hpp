#pragma once
// What a kind's `New` does first: the entry's `spec` settings decoded into
// the kind's record and validated, and the way a spec's problems are told.

#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"

namespace korvatine::core::pipeline::resource {

/// Logs every problem at error level; `wrongSpec` when there is one.
Status ReportSpecErrors(const std::vector<Error>& errs, const Error& wrongSpec);

/// The settings decoded into `SpecT` and checked by its `Validate`.
template <class SpecT>
Result<SpecT> DecodeSpec(const Value& value) {
  auto spec = record::decodeAs<SpecT>(value);
  if (!spec) return fail(spec.error());
  if (auto st = spec->Validate(); !st) return fail(st.error());
  return spec;
}

}  // namespace korvatine::core::pipeline::resource
