// The manifest of an action reference: conditions that tell whether the
// reference is a release, a tag or a branch of the action's repository, the
// sources that follow the newest one of that sort (and its commit when
// digests are on), the targets that rewrite the step's `uses`, and for a
// locked workflow the target that re-locks it.

#include "lib/format/format.hpp"
#include "lib/semver/semver.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/pipeline/config/template.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/autodiscovery/common/image.hpp"
#include "pkg/plugins/autodiscovery/githubaction/githubaction.hpp"
#include "pkg/plugins/utils/github/endpoint/endpoint.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::githubaction {

namespace log = ::korvatine::core::log;
namespace crawler = utils::crawler;
namespace endpoint = utils::github::endpoint;

namespace {

// Serves both as the reference text that is passed over unless digests are on and as the filter
// kind and pattern given to a reference that is no version.
constexpr std::string_view latestVersionIdentifier = "latest";
constexpr std::string_view kGitHubGitUsername = "x-access-token";
constexpr std::string_view kGiteaGitUsername = "oauth2";

// One of the three sorts of reference the manifest follows.
struct View {
  // Names the source, its `_digest` twin, the condition and the target alike. dependsOn and
  // sourceRef build their links from it, so it must keep matching the condition keys spelled out
  // in actionTemplate.
  std::string id;
  // Holds the name of a data field that getGitHubActionManifest fills, not its value;
  // versionFilter writes that name into the template text.
  std::string kindField;
  std::string patternField;
  std::string gitKind;
};

const View kReleaseView{"release", "VersionFilterKind", "VersionFilterPattern", "gittag"};
const View kTagView{"tag", "VersionFilterKind", "VersionFilterPattern", "gittag"};
// Branches read their own filter fields because their default differs: for the reference
// `develop`, which is no version, releases and tags follow `latest`, while branches are held to
// the regex `^\Qdevelop\E$`.
const View kBranchView{"branch", "BranchVersionFilterKind", "BranchVersionFilterPattern", "gitbranch"};

// Writes a source call that survives rendering. The inner actions print the braces as plain text,
// so for `release` the manifest ends up holding `{{ source "release" }}`, which is left for the
// pipeline to resolve.
std::string sourceRef(const std::string& id) { return R"({{ "{{" }} source ")" + id + R"(" {{ "}}" }})"; }

std::string dependsOn(const std::string& entry) { return "    dependson:\n      - '" + entry + "'\n"; }

std::string forgeAccess() {
  return R"(      owner: '{{ .Owner }}'
      repository: '{{ .Repository }}'
      url: '{{ .URL }}'
      token: '{{ .Token }}'
)";
}

std::string gitAccess() {
  return R"(      url: '{{ .GitURL }}'
      username: '{{ .GitUsername }}'
      password: '{{ .Token }}'
)";
}

// The left-trimming actions swallow the line break before them and the text inside brings its own,
// so a manifest without an age window gets no blank line here.
std::string age() {
  return R"(
{{- if .Age }}
      age:
{{- if .AgeMinimum }}
        minimum: '{{ .AgeMinimum }}'
{{- end }}
{{- if .AgeMaximum }}
        maximum: '{{ .AgeMaximum }}'
{{- end }}
{{- end }}
)";
}

// The pattern line is dropped for `latest`, and the regex line appears just for the two
// `regex/...` kinds. The trailing space in the searched placeholders lets the loops end, since the
// inserted field name no longer contains the searched text.
std::string versionFilter(const View& v) {
  std::string t = R"(      versionfilter:
        kind: '{{ .K }}'
{{- if ne .K "latest" }}
        pattern: '{{ .P }}'
{{- end }}
{{- if or (eq .K "regex/semver") (eq .K "regex/time") }}
        regex: '{{ .VersionFilterRegex }}'
{{- end }}
)";
  // The view's own fields in place of the placeholders .K and .P.
  for (size_t at; (at = t.find(".K ")) != std::string::npos;) t.replace(at, 2, "." + v.kindField);
  for (size_t at; (at = t.find(".P ")) != std::string::npos;) t.replace(at, 2, "." + v.patternField);
  return t;
}

// Holds a digest source to the very version its plain source found, so that version and commit
// belong together. `\Q` and `\E` make the dots of `v4.1.1` literal; without them the pattern would
// accept `v4x1.1` as well.
std::string exactly(const std::string& id) { return R"(      versionfilter:
        kind: 'regex'
        pattern: '^\Q)" + sourceRef(id) + R"(\E$'
)"; }

// `git ls-remote` lists names and hashes without dates, so the remote listing is left off when an
// age window has to be checked, and also for the `latest` kind.
std::string gitSource(const View& v) {
  return "  " + v.id + ":\n" + dependsOn("condition#" + v.id + ":and") + "    name: 'Get latest " + v.id +
         " for {{ .ActionName }}'\n    kind: '" + v.gitKind + "'\n    spec:\n" + gitAccess() +
         "{{- if and (not .Age) (ne ." + v.kindField + " \"latest\") }}\n      lsremote: true\n{{- end }}" + age() +
         versionFilter(v);
}

// Asks the same repository again, this time for the `hash` key. The age window is not repeated:
// the version has been chosen by then, and this source just translates it to a commit.
std::string digestSource(const View& v) {
  return "  " + v.id + "_digest:\n" + dependsOn("condition#" + v.id + ":and") + "    name: 'Get commit for {{ .ActionName }} " +
         v.id + "'\n    kind: '" + v.gitKind + "'\n    spec:\n" + gitAccess() + "      lsremote: true\n      key: 'hash'\n" +
         exactly(v.id);
}

// With digests on, the commit is written and the readable version goes into the YAML comment, as
// in `owner/repo@abc # v4.1.1`. Without them the version itself follows the `@`. Sources yield the
// bare value, so the transformer puts the action name back in front.
std::string target(const View& v, bool github) {
  const std::string title = github ? "deps(github): bump Action " + v.id + " for {{ .ActionName }}"
                                   : std::string("deps(gitea): bump {{ .ActionName }}");
  // The choice is left to the template because `.Digest` is known at rendering, while this text is
  // built once per forge. The title and `sourceid` share it so that both name the same source.
  const std::string targetSource = "{{ if .Digest }}" + v.id + "_digest{{ else }}" + v.id + "{{ end }}";
  return "  " + v.id + ":\n" + dependsOn("condition#" + v.id + ":and") + "    disableconditions: true\n    name: '" +
         title + " from {{ .Reference }} to " + R"({{ "{{" }} source ")" + targetSource + R"(" {{ "}}" }})" +
         "{{ if .Digest }} (Pinned from " + sourceRef(v.id) + "){{ end }}'\n" +
         "    kind: 'yaml'\n    sourceid: '" + targetSource + "'\n    transformers:\n      - addprefix: '{{ .ActionName }}@'\n" +
         R"({{- if .ScmID }}
    scmid: '{{ .ScmID }}'
{{- end }}
    spec:
      file: '{{ .File }}'
      key: '{{ .TargetKey }}'
{{- if .Digest }}
      comment: ')" + sourceRef(v.id) + R"('
{{- end }}
)";
}

// Depends on the three update targets with `:or` and `dependsonchange`, so a change made by one of
// them is enough. The checksum of the lock file then tells whether the command altered it.
std::string lockTarget() {
  return R"(
{{- if .LockWorkflow }}
  lock:
    dependson:
      - 'target#release:or'
      - 'target#tag:or'
      - 'target#branch:or'
    dependsonchange: true
    disableconditions: true
    disablesourceinput: true
    name: 'deps(github): update {{ .LockFile }} for {{ yamlquote .FileLiteral }}'
    kind: 'shell'
{{- if .ScmID }}
    scmid: '{{ .ScmID }}'
{{- end }}
    spec:
      command: '{{ yamlquote .LockCommandLiteral }}'
{{- if .LockEnvironments }}
      environments:
{{- range .LockEnvironments }}
        - name: '{{ .Name }}'
{{- if .Value }}
          value: '{{ .Value }}'
{{- end }}
{{- end }}
{{- end }}
      changedif:
        kind: 'file/checksum'
        spec:
          files:
            - '{{ .LockFile }}'
{{- end }}
)";
}

// Fixes in the text what differs between forges and leaves what differs between actions as
// template fields. The blocks are joined by plain concatenation, so their indentation and final
// line breaks matter.
std::string actionTemplate(bool github) {
  const std::string forge = github ? "GitHub" : "Gitea";
  const std::string releaseKind = github ? "githubrelease" : "gitea/release";
  std::string t = "name: 'deps: bump {{ .ActionName }} " + forge + " workflow'";
  t += common::ActionsTemplate("deps: update {{ .ActionName }} to " + sourceRef("release"));

  t += "sources:\n  release:\n" + dependsOn("condition#release:and") + "    name: 'Get latest " + forge +
       " Release for {{ .ActionName }}'\n    kind: '" + releaseKind + "'\n    spec:\n" + forgeAccess() + age() + versionFilter(kReleaseView);
  t += "{{- if .Digest }}\n";
  // The GitHub release source can hand out the commit behind the tag through `taghash`; for Gitea
  // the commit is read from the git tag of the same name.
  if (github)
    t += "  release_digest:\n" + dependsOn("condition#release:and") +
         "    name: 'Get commit for {{ .ActionName }} release'\n    kind: 'githubrelease'\n    spec:\n" + forgeAccess() +
         "      key: 'taghash'\n" + exactly("release");
  else
    t += digestSource(kReleaseView);
  t += "{{- end }}\n" + gitSource(kTagView) + "{{- if .Digest }}\n" + digestSource(kTagView) + "{{- end }}\n" +
       gitSource(kBranchView) + "{{- if .Digest }}\n" + digestSource(kBranchView) + "{{- end }}\n";

  t += "conditions:\n  release: &release\n    name: 'Check if {{ .ActionName }}@{{ .CheckReference }} is a " + forge +
       " release'\n    kind: '" + releaseKind + "'\n    disablesourceinput: true\n    spec:\n" + forgeAccess() +
       "      tag: '{{ .CheckReference }}'\n";
  if (github) t += "      typefilter:\n        release: true\n";
  // The negated copies make the three sorts exclusive: `tag` waits for `not_release` and `branch`
  // for `not_tag`. As `not_tag` also inherits the `dependson` of `tag`, a release reaches neither
  // of the later sorts, even though its tag exists too. YAML needs the anchors to stand before the
  // aliases that use them.
  t += R"(  not_release:
    <<: *release
    failwhen: true
  tag: &tag
    dependson:
      - 'condition#not_release:and'
    name: 'Check if {{ .ActionName }}@{{ .CheckReference }} is a tag'
    kind: 'gittag'
    disablesourceinput: true
    spec:
)" + gitAccess() + R"(      lsremote: true
      tag: '{{ .CheckReference }}'
  not_tag:
    <<: *tag
    failwhen: true
  branch:
    dependson:
      - 'condition#not_tag:and'
    name: 'Check if {{ .ActionName }}@{{ .CheckReference }} is a branch'
    kind: 'gitbranch'
    disablesourceinput: true
    spec:
      branch: '{{ .CheckReference }}'
)" + gitAccess() + "      lsremote: true\n";

  t += "targets:\n" + target(kReleaseView, github) + target(kTagView, github) + target(kBranchView, github);
  if (github) t += lockTarget();
  return t;
}

// Each forge's template is parsed once, on first use, and kept; C++ makes the initialisation of
// local statics thread-safe. `funcs` must stay above the two templates that take it.
const crawler::ManifestTemplate& parsedTemplate(bool github) {
  static const tmpl::FuncMap funcs = [] {
    tmpl::FuncMap f;
    f["yamlquote"] = tmpl::fn([](std::string text) -> std::string { return core::pipeline::config::YamlQuote(text); });
    return f;
  }();
  static const crawler::ManifestTemplate gh(actionTemplate(true), funcs);
  static const crawler::ManifestTemplate gitea(actionTemplate(false), funcs);
  return github ? gh : gitea;
}

// The address written into the manifest: the public GitHub service's own,
// which a test stand-in may replace.
std::string writtenURL(const std::string& base) {
  return endpoint::IsPublic(base) ? endpoint::PublicURL() : base;
}

// Trailing slashes go first, so a base of `host/` gives `host/owner/repository` and no doubled
// slash.
std::string joinURL(std::string base, const std::string& owner, const std::string& repository) {
  while (base.ends_with("/")) base.pop_back();
  return base + "/" + owner + "/" + repository;
}

}  // namespace

// The release source takes an owner and a repository that each name one
// directory: not empty, ".", "..", nor holding a separator.
static bool plainName(const std::string& s) {
  // The explicit length of 3 keeps the NUL character in the set; a plain literal would end before
  // it.
  return !s.empty() && s != "." && s != ".." && s.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::pair<std::string, std::string> detectVersionFilter(const std::string& reference,
                                                        const core::age::AutodiscoverySpec& age) {
  auto v = semver::Version::Parse(reference);
  // Text that is no version, such as a branch name, has no order to filter by, so kind and pattern
  // both become `latest`.
  if (!v) return {std::string(latestVersionIdentifier), std::string(latestVersionIdentifier)};
  // With an age window, the newest version inside it may be older than the current one. The
  // pattern therefore takes the current reference into account, in a way that depends on whether
  // downgrades are allowed.
  const bool window = !age.Minimum.empty() || !age.Maximum.empty();
  if (window && !age.DowngradeAllowed())
    return {"semver", core::versionfilter::BoundPatternAcceptingPrereleases("*", reference)};
  if (window) return {"semver", core::versionfilter::UnboundedPattern(reference)};
  return {"semver", "*"};
}

// There are three outcomes: a manifest, nullopt for an action that is passed over, and an error
// when the credentials lookup or the rendering fails.
Result<std::optional<std::string>> GitHubAction::getGitHubActionManifest(const githubActionManifestSpec& ref) {
  const std::string comment = parseActionDigestComment(ref.CommentDigest);
  bool digest = crawl_.digest;
  // A locked workflow pins what `gh actions-lock` pins; without a version
  // comment there is nothing to pin to unless asked.
  if (ref.LockWorkflow && comment.empty() && !spec_.Digest.has_value()) digest = false;
  // A pinned step has a commit hash as its reference, which says nothing about version order. With
  // digests on and the comment `v4.1.1 pinned`, the version compared and checked is `v4.1.1`,
  // while the hash stays in `ref.Reference` for the rules and the title.
  const std::string versionReference = digest && !comment.empty() ? comment : ref.Reference;

  if (ref.Reference.empty()) return std::nullopt;
  // These two branch names are passed over unless digests are on, when a branch can still be
  // pinned to its newest commit.
  if (!digest && (ref.Reference == "main" || ref.Reference == "master")) return std::nullopt;
  if (!plainName(ref.Owner) || !plainName(ref.Repository)) {
    log::Debugf("Ignoring action %q from %q, as its owner or repository is no plain name",
                ref.Owner + "/" + ref.Repository, ref.RelativeFoundFile);
    return std::nullopt;
  }

  std::string actionName;
  std::string baseURL = ref.URL;
  if (!baseURL.empty()) {
    if (auto u = url::Parse(baseURL); !u) log::Errorf("building URL: %s", u.error().message());
    else actionName = joinURL(baseURL, ref.Owner, ref.Repository);
  } else {
    actionName = ref.Owner + "/" + ref.Repository;
    // The default address serves the lookups, while the name stays `owner/repository`, the form in
    // which it is written back into the workflow.
    baseURL = std::string(defaultGitProviderURL);
  }

  auto provider = credentials_.getGitProviderKind(baseURL);
  if (!provider) return fail(format("getting credentials: %s", provider.error().message()));
  // An unknown forge just drops the action, unlike a failed credentials lookup, which is returned
  // as an error.
  if (provider->Unknown) return std::nullopt;

  // This has to come before the rules, because `matches` reads the name by reference. The folder
  // must also be in the target's prefix, or `owner/repo/sub@v1` would lose `/sub`. The git address
  // further down is built without it.
  if (!ref.Directory.empty()) actionName += "/" + ref.Directory;

  auto matches = [&](const MatchingRules& rules) {
    return rules.isMatchingRules(crawl_.rootDir, ref.RelativeFoundFile, actionName, ref.Reference);
  };
  // Ignore rules are tried first, so an action matched by both lists is left out.
  if (!spec_.Ignore.empty() && matches(spec_.Ignore)) {
    log::Debugf("Ignoring GitHub Action %q as matching ignore rule(s)\n", actionName);
    return std::nullopt;
  }
  if (!spec_.Only.empty() && !matches(spec_.Only)) {
    log::Debugf("Ignoring GitHub Action %q as not matching only rule(s)\n", actionName);
    return std::nullopt;
  }
  if (!digest && ref.Reference == latestVersionIdentifier) {
    log::Debugf("Ignoring GitHub Action %q as it uses the reference %q \n", actionName, ref.Reference);
    return std::nullopt;
  }
  if (ref.LockWorkflow && !isLockableActionHost(provider->Kind, baseURL)) {
    log::Warningf("skipping action %q of %q: the workflow is locked in %q and \"gh actions-lock\" can't lock it",
                  actionName, ref.RelativeFoundFile, kLockFile);
    return std::nullopt;
  }

  auto [kind, pattern] = detectVersionFilter(versionReference, spec_.Age);
  std::string filterKind = kind, filterPattern = pattern, filterRegex = "*";
  if (crawl_.versionFilterGiven) {
    filterKind = crawl_.versionFilter.Kind;
    filterRegex = crawl_.versionFilter.Regex;
    auto greater = spec_.Age.GreaterThanPattern(crawl_.versionFilter, versionReference);
    // A pattern that can't be built does not drop the action; the current version reference then
    // serves as the pattern.
    if (greater) {
      filterPattern = *greater;
    } else {
      log::Debugf("building version filter pattern: %s", greater.error().message());
      filterPattern = versionReference;
    }
  }
  std::string branchKind = filterKind, branchPattern = filterPattern;
  // A reference that is no version is followed as a branch by its exact name, so `develop` stays
  // on `develop` and doesn't move to another branch. A configured version filter is kept unchanged
  // for branches.
  if (!crawl_.versionFilterGiven && kind == latestVersionIdentifier && versionReference != latestVersionIdentifier) {
    branchKind = "regex";
    branchPattern = "^\\Q" + versionReference + "\\E$";
  }

  const bool github = provider->Kind == kindGitHub;
  // Without a token the user name stays empty as well, so the two are written together or not at
  // all.
  const std::string gitUsername =
      provider->Token.empty() ? std::string() : std::string(github ? kGitHubGitUsername : kGiteaGitUsername);
  const std::string address = writtenURL(baseURL);

  // `Reference` is the text found in the workflow and `CheckReference` the version that the
  // conditions look up. They differ for a pinned step that carries a version comment.
  common::TemplateData data;
  data.Text("Kind", provider->Kind)
      .Text("ActionID", crawl_.actionID)
      .Text("ActionName", actionName)
      .Text("Reference", ref.Reference)
      .Text("CheckReference", versionReference)
      .Text("File", crawl_.TargetFile(ref.RelativeFoundFile))
      .Text("URL", address)
      .Text("GitURL", joinURL(address, ref.Owner, ref.Repository) + ".git")
      .Text("Owner", ref.Owner)
      .Text("Repository", ref.Repository)
      .Text("VersionFilterKind", filterKind)
      .Text("VersionFilterPattern", filterPattern)
      .Text("VersionFilterRegex", filterRegex)
      .Text("BranchVersionFilterKind", branchKind)
      .Text("BranchVersionFilterPattern", branchPattern)
      .Text("TargetKey", stepKeyPath(ref))
      .Text("ScmID", crawl_.scmID)
      .Text("GitUsername", gitUsername)
      .Text("Token", provider->Token)
      .Flag("Digest", digest)
      .Flag("Age", !spec_.Age.Minimum.empty() || !spec_.Age.Maximum.empty())
      .Text("AgeMinimum", spec_.Age.Minimum)
      .Text("AgeMaximum", spec_.Age.Maximum)
      .Flag("LockWorkflow", ref.LockWorkflow)
      .Text("LockFile", kLockFile);
  // Quoted by the template's own `yamlquote`: only the braces are escaped here.
  data.Set("FileLiteral", crawler::TemplateLiteral(ref.RelativeFoundFile));
  data.Set("LockCommandLiteral", crawler::TemplateLiteral(lockCommand(ref.RelativeFoundFile)));
  Value environments = Value::array();
  for (const auto& e : lock_.lockEnvironments) {
    common::TemplateData entry;
    entry.Text("Name", e.Name).Text("Value", e.Value);
    environments.push_back(entry.value());
  }
  data.Set("LockEnvironments", environments);

  auto out = parsedTemplate(github).Render(data.data());
  if (!out) return fail(out.error());
  return std::optional<std::string>(std::move(*out));
}

}  // namespace korvatine::plugins::autodiscovery::githubaction
