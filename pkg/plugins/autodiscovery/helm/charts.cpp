#include "pkg/plugins/autodiscovery/helm/charts.hpp"

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::helm {

namespace log = ::korvatine::core::log;

const record::Fields<ChartRule>& ChartRule::fields() {
  using record::field;
  using R = ChartRule;
  static const record::Fields<R> f{
      field("Path", &R::Path).doc("glob matched against the file's path relative to the root").omitEmpty(),
      field("Repositories", &R::Repositories).doc("repository URLs, compared exactly").omitEmpty(),
      field("Charts", &R::Charts).doc("chart name to version constraint").omitEmpty(),
  };
  return f;
}

Status ChartRules::Validate() const {
  for (size_t i = 0; i < size(); ++i) {
    const auto& r = (*this)[i];
    if (r.Path.empty() && r.Repositories.empty() && r.Charts.empty())
      return fail(format("rule %d has no valid fields (path, repositories, or charts must be specified)", i + 1));
  }
  return {};
}

bool ChartRules::isMatchingRules(const std::string& rootDir, const std::string& relPath,
                                 const std::string& repository, const std::string& chart,
                                 const std::string& version) const {
  for (const auto& rule : *this) {
    common::RuleCheck check;
    if (!rule.Path.empty()) check.add(common::MatchPath(rootDir, relPath, rule.Path));
    if (!rule.Repositories.empty()) {
      bool found = false;
      for (const auto& r : rule.Repositories) found = found || r == repository;
      check.add(found);
    }
    if (!rule.Charts.empty()) check.add(utils::crawler::MatchNameVersion(rule.Charts, chart, version));
    if (check.matches()) return true;
  }
  return false;
}

const char* const kChartVersionFilterTemplate = R"(
      versionfilter:
        kind: '{{ .SourceVersionFilterKind }}'
        pattern: '{{ .SourceVersionFilterPattern }}'
{{- if or (eq .SourceVersionFilterKind "regex/semver") (eq .SourceVersionFilterKind "regex/time") }}
        regex: '{{ .SourceVersionFilterRegex }}'
{{- end }})";

std::string ChartFilterPattern(const common::Crawl& crawl, const std::string& current) {
  if (!crawl.versionFilterGiven) return "*";
  auto p = crawl.versionFilter.GreaterThanPattern(current);
  if (p) return *p;
  log::Debugf("building version filter pattern: %s", p.error().message());
  return "*";
}

}  // namespace korvatine::plugins::autodiscovery::helm
