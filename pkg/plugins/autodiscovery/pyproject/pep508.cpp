/*
 * Splits a requirement text into name, extras and constraint with regular expressions, then reads
 * versions out of the constraint. parsePEP508 cuts off the environment marker first and checks
 * only the shape of the text, so the constraint it returns may still be invalid.
 * exactPinnedVersion and declaredLowerBound work on that constraint alone.
 */
#include "pkg/plugins/autodiscovery/pyproject/pep508.hpp"

#include <optional>

#include "lib/format/format.hpp"
#include "lib/pep440/pep440.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"

namespace korvatine::plugins::autodiscovery::pyproject {

namespace {

const regexp::Regexp& exactPinRegex() {
  // The version must start with a digit right after "==" and the class has no "*" or ",", so
  // "===1.2", "==1.*" and "==1.2,<2" don't match.
  static const auto re = regexp::Regexp::MustCompile(R"(^==\s*([0-9][0-9A-Za-z.+!-]*)$)");
  return re;
}

const regexp::Regexp& versionNumberRegex() {
  static const auto re = regexp::Regexp::MustCompile(R"(\d+(\.\d+)*((?:a|b|rc)\d+)?)");
  return re;
}

const regexp::Regexp& depNameRegex() {
  static const auto re =
      regexp::Regexp::MustCompile(R"(^([A-Za-z0-9]([A-Za-z0-9._-]*[A-Za-z0-9])?)(\[([^\]]+)\])?\s*(.*)$)");
  return re;
}

const regexp::Regexp& directRefRegex() {
  static const auto re = regexp::Regexp::MustCompile(R"(^[A-Za-z0-9]([A-Za-z0-9._-]*[A-Za-z0-9])?\s*@\s*\S)");
  return re;
}

}  // namespace

Result<pythonDependency> parsePEP508(std::string_view requirement) {
  // The spaced form is looked for first, so "a<1; b ; c" is cut at the second semicolon. Without a
  // marker, npos keeps the whole text.
  size_t marker = requirement.find(" ; ");
  if (marker == std::string_view::npos) marker = requirement.find(';');
  const std::string text = strings::TrimSpace(requirement.substr(0, marker));
  // Must precede the name pattern, which would take "@ ..." for a constraint.
  if (directRefRegex().MatchString(text)) return fail(format("URL dependency not supported: %q", text));
  auto m = depNameRegex().FindStringSubmatch(text);
  if (m.empty()) return fail(format("could not parse dependency: %q", text));
  pythonDependency dep;
  dep.Name = m[1];
  dep.Extras = m[4];
  dep.Constraint = strings::TrimSpace(m[5]);
  if (dep.Constraint.size() >= 2 && dep.Constraint.front() == '(' && dep.Constraint.back() == ')')
    dep.Constraint = strings::TrimSpace(std::string_view(dep.Constraint).substr(1, dep.Constraint.size() - 2));
  dep.Version = versionNumberRegex().FindString(dep.Constraint);
  return dep;
}

std::string exactPinnedVersion(std::string_view constraint) {
  auto m = exactPinRegex().FindStringSubmatch(strings::TrimSpace(constraint));
  return m.empty() ? std::string() : m[1];
}

std::string declaredLowerBound(std::string_view constraint) {
  // Longer operators come first: with "==" ahead of "===", the clause "===banana" would give
  // "=banana".
  static constexpr std::string_view operators[] = {"===", "==", "~=", ">=", ">"};
  std::string result;
  std::optional<pep440::Version> best;
  for (const auto& part : strings::Split(strings::TrimSpace(constraint), ",")) {
    const std::string clause = strings::TrimSpace(part);
    std::optional<std::string> bound;
    for (auto op : operators) {
      if (clause.starts_with(op)) {
        bound = strings::TrimSpace(std::string_view(clause).substr(op.size()));
        break;
      }
    }
    if (!bound) continue;
    if (bound->ends_with(".*")) bound->resize(bound->size() - 2);
    auto v = pep440::Version::Parse(*bound);
    if (v) {
      if (!best || *v > *best) {
        best = *v;
        result = v->BaseVersion();
      }
    } else if (result.empty()) {
      result = *bound;
    }
  }
  return result;
}

}  // namespace korvatine::plugins::autodiscovery::pyproject
