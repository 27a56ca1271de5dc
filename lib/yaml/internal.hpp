#pragma once
// What the writer and the tests need of the reader beyond its interface.

#include <string_view>
#include <vector>

#include "lib/yaml/yaml.hpp"

namespace korvatine::yaml {

/// Whether ResolvePlainScalar gives a string for `text`, asked without making the value.
bool PlainScalarIsText(std::string_view text);

/// Whole comment lines may be left out of what the scanner reads when that
/// is known to change nothing but the positions, which are mapped back (most
/// of a commented values file is such lines). Parse does so for texts large
/// enough to gain; Never and Always are for tests.
enum class CommentLines { Auto, Never, Always };
Result<std::vector<Document>> ParseLeavingOutComments(std::string_view text, const ParseOptions& options,
                                                      CommentLines mode);

}  // namespace korvatine::yaml
