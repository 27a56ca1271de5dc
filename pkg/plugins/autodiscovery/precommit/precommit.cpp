/*
 * Turns the hook repositories of pre-commit configuration files into update manifests. New settles
 * the options into a crawl; DiscoverManifests walks the matching files, decodes each one and pairs
 * its repositories with the comments on their `rev` lines, which YAML decoding alone would drop.
 * Each repository then passes the ignore and only rules, gets a version pattern from its `rev` or
 * else from that comment, and is rendered through one shared template. A file or repository that
 * cannot be used is logged and passed over, so it does not stop the others.
 */
#include "pkg/plugins/autodiscovery/precommit/precommit.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/plugins/autodiscovery/containerimage/containerimage.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::precommit {

namespace log = ::korvatine::core::log;
namespace crawler = utils::crawler;

namespace {

constexpr const char* kFileName = ".pre-commit-config.yaml";
// The template spells this ID and its "_digest" form out as source keys, so a change here must be
// made there too.
constexpr const char* kSourceID = "gittag";
constexpr std::string_view kFilesFound = "Precommit configuration modules";

const regexp::Regexp& commentVersionRegex() {
  static const regexp::Regexp re =
      regexp::Regexp::MustCompile(R"(^v?\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$)");
  return re;
}

// Every crawled value sits in a single-quoted scalar ({{ .X }}), but the
// target's key, which sits in a double-quoted one ({{ .TargetKeyQuoted }}).
const std::string kTemplate =
    std::string(R"(name: '{{ .ManifestName }}')") +
    common::ActionsTemplate(
        R"(deps(precommit): bump {{ .RepoQuoted }} repo version to {{ "{{" }} source {{ .TargetSourceRef }} {{ "}}" }})") +
    R"(sources:
  "gittag":
    name: '{{ .SourceName }}'
    kind: 'gittag'
    spec:)" + common::VersionFilterTemplate("Source") + R"(
      url: '{{ .SourceScmUrl }}'
{{- if .Digest }}
  "gittag_digest":
    name: '{{ .SourceName }}'
    kind: 'gittag'
    spec:)" + common::VersionFilterTemplate("Source") + R"(
      url: '{{ .SourceScmUrl }}'
      key: 'hash'
{{- end }}
targets:
  ".pre-commit-config.yaml":
    name: 'deps(precommit): bump {{ .RepoQuoted }} repo version to {{ "{{" }} source {{ .TargetSourceRef }} {{ "}}" }}'
    kind: 'yaml'
{{- if .ScmID }}
    scmid: '{{ .ScmID }}'
{{- end }}
    sourceid: '{{ .TargetSource }}'
    spec:
      file: '{{ .File }}'
      key: "{{ .TargetKeyQuoted }}"
      engine: 'yamlpath'
)";

// Inside a double-quoted scalar of a manifest that is rendered before it is
// read: braces as escapes, so no "{{" reaches the rendering and the text reads
// the same before and after it.
std::string inDoubleQuotesUnrendered(std::string_view value) {
  // The usual double-quote escaping comes first; the braces are replaced afterwards, so the
  // backslashes added here are not escaped again. "{{" becomes "\x7B\x7B", which a YAML reader
  // turns back into "{{".
  std::string out;
  for (char c : crawler::InDoubleQuotes(value)) {
    if (c == '{') out += "\\x7B";
    else if (c == '}') out += "\\x7D";
    else out += c;
  }
  return out;
}

std::string trimBlanks(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  // A text of blanks only ends here, because the length below cannot be computed from npos.
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// The comment after a value on its line: the bytes after the value's end, when
// only blanks stand before a "#". The end of a quoted value is past its closing
// quote, so a "#" inside quotes never counts.
std::string lineComment(std::string_view text, const yaml::Node& value) {
  // Offsets of the node index into `text`, so `text` must be the very string the node was parsed
  // from.
  size_t i = value.end;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= text.size() || text[i] != '#') return "";
  // A plain value is ended by " #"; right after a quote a "#" is no comment.
  if (i == value.end && value.end > value.start) return "";
  // Stopping at "\r" as well keeps a carriage return out of the comment in files with CRLF line
  // ends.
  size_t eol = text.find_first_of("\r\n", i);
  std::string c = trimBlanks(text.substr(i, eol == std::string_view::npos ? std::string_view::npos : eol - i));
  // Only one "#" is removed, then the blanks behind it: "# frozen: v4.5.0" gives "frozen: v4.5.0".
  if (!c.empty() && c[0] == '#') c.erase(0, 1);
  return trimBlanks(c);
}

}  // namespace

// RevComment is left out on purpose: it is no key of the file and is filled in from the node tree
// after decoding.
const record::Fields<precommitRepo>& precommitRepo::fields() {
  using record::field;
  static const record::Fields<precommitRepo> f{field("Repo", &precommitRepo::Repo), field("Rev", &precommitRepo::Rev)};
  return f;
}

const record::Fields<precommitData>& precommitData::fields() {
  using record::field;
  static const record::Fields<precommitData> f{field("Repos", &precommitData::Repos)};
  return f;
}

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using record::field;
  using R = MatchingRule;
  static const record::Fields<R> f = common::RuleFields<R>(
      "the file's path relative to the root",
      {
          field("Repos", &R::Repos)
              .doc("hook repository address, as written, to a constraint on its rev; empty matches every rev")
              .omitEmpty(),
      });
  return f;
}

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  static const record::Fields<S> f = common::SpecFields<S>(
      {.items = "hook repositories"},
      {
          field("Digest", &S::Digest).doc("write the tag's commit hash instead of its name (default false)").omitEmpty(),
      });
  return f;
}

// A rule counts as empty only when both its path and its repos are empty, so `repos: {}` on its
// own is refused.
Status MatchingRules::Validate() const {
  return common::RequireFields(*this, "path or repos", [](const auto& r) { return r.Path.empty() && r.Repos.empty(); });
}

// A rule without `repos` adds no check of its own, which leaves its path to decide. With `repos`,
// the address and the constraint on `rev` are checked together.
bool MatchingRules::isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& repo,
                                    const std::string& rev) const {
  return common::AnyRuleMatches(*this, rootDir, relPath, [&](const auto& rule, common::RuleCheck& check) {
    if (!rule.Repos.empty()) check.add(crawler::MatchNameVersion(rule.Repos, repo, rev));
  });
}

Result<std::unique_ptr<Precommit>> Precommit::New(const Value& options, const std::string& rootDir,
                                                  const std::string& scmID, const std::string& actionID) {
  // These are the crawler's defaults: the tag's name rather than its hash, and the one exact file
  // name.
  auto settled = common::DecodeAndSettle<Spec>(options, rootDir, scmID, actionID, {.digest = false, .filematch = {kFileName}});
  if (!settled) return fail(settled.error());
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Precommit> p(new Precommit());
  p->spec_ = std::move(settled->first);
  p->crawl_ = std::move(settled->second);
  return p;
}

core::pipeline::autodiscovery::Readers Precommit::Reads() const { return {common::ReaderOf(crawl_, crawl_.filematch)}; }

Result<std::vector<std::string>> Precommit::DiscoverManifests() {
  log::Heading("PRECOMMIT");
  auto manifests = discoverDependencyManifests();
  if (!manifests) return fail(manifests.error());
  return manifests;
}

// Walks the words between blanks, trims punctuation from both ends of each and returns the first
// that is a full version. In "v1.2 then 3.4.5" the first two words fail and "3.4.5" is returned;
// "[1.2.3]," is trimmed to "1.2.3".
std::string extractVersionFromComment(const std::string& comment) {
  size_t i = 0;
  while (i < comment.size()) {
    size_t b = comment.find_first_not_of(" \t", i);
    if (b == std::string::npos) break;
    size_t e = comment.find_first_of(" \t", b);
    if (e == std::string::npos) e = comment.size();
    std::string_view word(comment.data() + b, e - b);
    constexpr std::string_view cut = ",;:()[]{}";
    // A word made of punctuation only has nothing left after trimming and is passed over.
    size_t wb = word.find_first_not_of(cut);
    if (wb != std::string_view::npos) {
      size_t we = word.find_last_not_of(cut);
      std::string_view w = word.substr(wb, we - wb + 1);
      if (commentVersionRegex().MatchString(w)) return std::string(w);
    }
    // `e` lies past at least one character of the word, so the loop always moves forward.
    i = e;
  }
  return "";
}

// Selects the entry by its address and not by its position, so the key still fits after entries
// are reordered. Quotes and backslashes are escaped to keep the address inside the literal: "it's"
// becomes 'it\'s'. Entries with the same address share one key.
std::string revKey(const std::string& repo) {
  std::string literal;
  for (char c : repo) {
    if (c == '\'' || c == '\\') literal += '\\';
    literal += c;
  }
  return "$.repos[?(@.repo == '" + literal + "')].rev";
}

Result<precommitData> parsePrecommitData(std::string_view text) {
  auto docs = yaml::Parse(text);
  if (!docs) return fail(docs.error());
  // Only the first document of the file is read; a text without any document gives an empty list,
  // not an error.
  if (docs->empty()) return precommitData{};
  const yaml::Node& top = docs->front().root;
  auto decoded = containerimage::DecodeDocument<precommitData>(docs->front());
  if (!decoded) return fail(decoded.error());
  precommitData data = decoded->value_or(precommitData{});
  // The comments, from the node tree: the items line up with the decoded list.
  const yaml::Node* reposNode = top.isMapping() ? top.find("repos") : nullptr;
  if (reposNode && reposNode->isSequence()) {
    // Both lengths bound the loop, so a decoded list shorter than the node's is not overrun.
    for (size_t j = 0; j < reposNode->items.size() && j < data.Repos.size(); ++j) {
      const yaml::Node& item = reposNode->items[j];
      if (!item.isMapping()) continue;
      // Without a `rev` the comment stays empty, and the repository is later skipped for want of a
      // version.
      if (const yaml::Node* rev = item.find("rev")) data.Repos[j].RevComment = lineComment(text, *rev);
    }
  }
  return data;
}

Result<precommitData> loadPrecommitData(const std::string& path) {
  auto content = core::pipeline::autodiscovery::fswalk::ReadFile(path);
  // An unreadable file counts as an empty one: it is reported as holding no repository.
  if (!content) return precommitData{};
  return parsePrecommitData(*content);
}

Result<std::vector<std::string>> Precommit::discoverDependencyManifests() const {
  auto manifests =
      common::CrawlFiles(crawl_, kFilesFound, [&](const common::FileAt& at, std::vector<std::string>& out) {
        // A file that does not parse is noted at debug level, while one that parses but holds no
        // repository is an error in the log. Either way the crawl goes on with the next file.
        auto data = loadPrecommitData(at.path);
        if (!data) {
          log::Debugf("%s", data.error().message());
          return;
        }
        if (data->Repos.empty()) {
          log::Errorf("no precommit hook repo found in %q\n", at.path);
          return;
        }
        for (const auto& repo : data->Repos)
          if (auto m = repoManifest(at, repo)) out.push_back(std::move(*m));
      });
  if (!manifests) return fail(manifests.error());
  log::Infof("%v manifests identified", manifests->size());
  return manifests;
}

std::optional<std::string> Precommit::repoManifest(const common::FileAt& at, const precommitRepo& repo) const {
  // Ignore rules are asked first, so a repository matched by both lists is left out. An empty list
  // puts no condition on the repository.
  if (!spec_.Ignore.empty() && spec_.Ignore.isMatchingRules(crawl_.rootDir, at.relPath, repo.Repo, repo.Rev)) {
    log::Debugf("Ignoring Hook Repo %q from %q, as matching ignore rule(s)\n", repo.Repo, at.relPath);
    return std::nullopt;
  }
  if (!spec_.Only.empty() && !spec_.Only.isMatchingRules(crawl_.rootDir, at.relPath, repo.Repo, repo.Rev)) {
    log::Debugf("Ignoring Hook Repo %q from %q, as not matching only rule(s)\n", repo.Repo, at.relPath);
    return std::nullopt;
  }

  // The `rev` itself is tried first: "v1.2.3" gives ">=1.2.3". A commit hash gives no pattern, so
  // the version in the comment takes its place: "frozen: v4.5.0" leads to ">=4.5.0".
  auto pattern = crawl_.versionFilter.GreaterThanPattern(repo.Rev);
  if (!pattern) {
    const std::string version = extractVersionFromComment(repo.RevComment);
    if (version.empty()) {
      // The reason logged is the one for `rev`, since the comment offered nothing to try.
      log::Debugf("skipping file %q due to: %s", at.relPath, pattern.error().message());
      return std::nullopt;
    }
    log::Debugf("using version %q detected from rev comment in %q", version, at.relPath);
    pattern = crawl_.versionFilter.GreaterThanPattern(version);
    if (!pattern) {
      log::Debugf("skipping file %q due to: %s", at.relPath, pattern.error().message());
      return std::nullopt;
    }
  }

  // The template writes the "_digest" source only when Digest is set, so the ID and the flag must
  // come from the same setting, or the target would name a source that is not there.
  const std::string targetSource = crawl_.digest ? std::string(kSourceID) + "_digest" : std::string(kSourceID);
  common::TemplateData data;
  data.Text("ActionID", crawl_.actionID)
      .Text("ManifestName", format("Bump %q repo version", repo.Repo))
      .Text("RepoQuoted", format("%q", repo.Repo))
      .Text("SourceName", format("Get %q repo version", repo.Repo))
      .Text("SourceScmUrl", repo.Repo)
      .Text("SourceVersionFilterKind", crawl_.versionFilter.Kind)
      .Text("SourceVersionFilterPattern", *pattern)
      .Text("SourceVersionFilterRegex", crawl_.versionFilter.Regex)
      .Text("TargetSource", targetSource)
      .Text("File", crawl_.TargetFile(at.relPath))
      .Text("ScmID", crawl_.scmID)
      .Flag("Digest", crawl_.digest);
  // This value is already escaped for its double-quoted place, so it goes in through Set, unlike
  // the Text values meant for single quotes.
  data.Set("TargetKeyQuoted", inDoubleQuotesUnrendered(revKey(repo.Repo)));
  // Parsed once, on the first repository, and reused for the rest.
  static const crawler::ManifestTemplate parsed(kTemplate);
  auto out = parsed.Render(data.data());
  // A failed rendering costs this repository's manifest only.
  if (!out) {
    log::Errorf("%s", out.error().message());
    return std::nullopt;
  }
  return std::move(*out);
}

}  // namespace korvatine::plugins::autodiscovery::precommit
