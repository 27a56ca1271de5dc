/*
 * Decides whether a chart reference falls under a set of rules, and supplies the source text and
 * the version pattern that a generated manifest for it needs. A rule is checked only on the fields
 * it sets, with the path handled by the common helpers. Nothing here keeps state beyond the field
 * table, which is built once, so the functions can be called in any order.
 */
#include "pkg/plugins/autodiscovery/helm/charts.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::helm {

namespace log = ::korvatine::core::log;

const record::Fields<ChartRule>& ChartRule::fields() {
  using record::field;
  using R = ChartRule;
  static const record::Fields<R> f = common::RuleFields<R>(
      "the file's path relative to the root",
      {
          field("Repositories", &R::Repositories).doc("repository URLs, compared exactly").omitEmpty(),
          field("Charts", &R::Charts).doc("chart name to version constraint").omitEmpty(),
      });
  return f;
}

Status ChartRules::Validate() const {
  return common::RequireFields(*this, "path, repositories, or charts", [](const auto& r) {
    return r.Path.empty() && r.Repositories.empty() && r.Charts.empty();
  });
}

bool ChartRules::isMatchingRules(const std::string& rootDir, const std::string& relPath,
                                 const std::string& repository, const std::string& chart,
                                 const std::string& version) const {
  return common::AnyRuleMatches(*this, rootDir, relPath, [&](const auto& rule, common::RuleCheck& check) {
    // An empty list adds no check, so a rule with only Charts set holds for every repository; with
    // two URLs listed, equalling either one is enough.
    if (!rule.Repositories.empty())
      check.add(std::find(rule.Repositories.begin(), rule.Repositories.end(), repository) != rule.Repositories.end());
    if (!rule.Charts.empty()) check.add(utils::crawler::MatchNameVersion(rule.Charts, chart, version));
  });
}

std::string ChartSourceTemplate(std::string_view urlField, bool userAndPassword) {
  // The field name is spliced into the template text: "ChartURL" gives `url: '{{ .ChartURL }}'`,
  // so the data rendered later must carry a field of that name.
  std::string t = R"(sources:
  "{{ .SourceIDKey }}":
    name: '{{ .SourceName }}'
    kind: '{{ .SourceKind }}'
    spec:
      name: '{{ .ChartName }}'
      url: '{{ .)" + std::string(urlField) + " }}'";
  if (userAndPassword) t += R"(
{{- if .Username }}
      username: '{{ .Username }}'
{{- end }}
{{- if .Password }}
      password: '{{ .Password }}'
{{- end }})";
  return t + R"(
{{- if .Token }}
      token: '{{ .Token }}'
{{- end }})" + common::VersionFilterTemplate("Source");
}

std::string ChartFilterPattern(const common::Crawl& crawl, const std::string& current) {
  if (!crawl.versionFilterGiven) return "*";
  auto p = crawl.versionFilter.GreaterThanPattern(current);
  if (p) return *p;
  log::Debugf("building version filter pattern: %s", p.error().message());
  return "*";
}

}  // namespace korvatine::plugins::autodiscovery::helm
