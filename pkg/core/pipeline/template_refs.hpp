#pragma once
// The run-time template references written in a resource configuration:
// `{{ source "x" }}`, `{{ pipeline "Sources.x.Output" }}` and the like, read
// from the template engine's parse tree.

#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::core::pipeline {

/// A command of a top-level action whose first word is a function name and
/// whose second is a string constant.
struct TemplateCall {
  std::string function;
  std::string argument;  ///< the string constant, unquoted
};

/// The calls of the top-level actions of `text` parsed as a template named
/// `name` in which the functions `functions` (besides the built-in ones) are
/// defined; actions inside `if`, `range`, `with`, `define` and `block` are not
/// looked at. Fails as parsing fails ("template: name:LINE: ...").
Result<std::vector<TemplateCall>> topLevelTemplateCalls(std::string_view text, std::string_view name,
                                                        const std::vector<std::string>& functions);

/// The calls of every action "{{ ... }}" of `text` that parses on its own as
/// topLevelTemplateCalls reads it; the other text is passed over.
std::vector<TemplateCall> eachActionTemplateCalls(std::string_view text, std::string_view name,
                                                  const std::vector<std::string>& functions);

}  // namespace korvatine::core::pipeline
