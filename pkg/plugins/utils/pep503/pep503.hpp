#pragma once
// The normal form of Python project names, so that spellings that package
// indexes treat as one project compare equal.

#include <string>
#include <string_view>

namespace korvatine::plugins::utils::pep503 {

/// Every run of "-", "_" and "." becomes one "-", then every character is
/// lower-cased (any script, not only ASCII). Nothing is trimmed:
/// "Django_REST.framework" -> "django-rest-framework", "-Pkg_" -> "-pkg-".
std::string NormalizeName(std::string_view name);

}  // namespace korvatine::plugins::utils::pep503
