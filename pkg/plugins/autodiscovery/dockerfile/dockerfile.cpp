/*
 * Makes an update manifest for each FROM instruction that can be followed, and decides which line
 * the update rewrites: the FROM itself or the ARG whose default holds the tag. Each file is parsed
 * into its FROM tokens and a map of build arguments, and generateManifest then takes one FROM at a
 * time through expansion, choice of target, filters, lookup and rendering. An image passed over
 * gives an empty optional and not an error. Dockerfile::New fills `spec_` and `crawl_`, on which
 * the crawl and its filters rest.
 */
#include "pkg/plugins/autodiscovery/dockerfile/dockerfile.hpp"

#include <cctype>
#include <tuple>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/plugins/autodiscovery/common/image.hpp"
#include "pkg/plugins/resources/dockerfile/simpletextparser/simpletextparser.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::dockerfile {

namespace log = ::korvatine::core::log;
namespace simpletextparser = resources::dockerfile::simpletextparser;
using common::Shape;

namespace {

// The first text, the shared mirror condition and the target, joined once.
const utils::crawler::ManifestTemplate& manifestTemplate(Shape shape) {
  auto make = [](Shape s) {
    // A digest-only manifest has no new tag to announce, so its title and target name speak of the
    // digest, and the target name shows the current tag instead.
    const bool digestOnly = s == Shape::Digest;
    std::string t = s == Shape::Tag ? R"(name: 'deps(dockerfile): bump "{{ .ImageName }}" tag')"
                    : digestOnly    ? R"(name: 'deps(dockerfile): bump image "{{ .ImageName }}" digest')"
                                    : R"(name: 'deps(dockerfile): bump "{{ .ImageName }}" digest')";
    // The quoted braces render as literal "{{" and "}}". The finished manifest thus holds a
    // `source` expression of its own, to be filled in when the pipeline runs and not here.
    const std::string follow =
        R"(deps: update Docker image "{{ .ImageName }}" to "{{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }}")";
    t += common::ActionsTemplate(digestOnly ? R"(deps: update Docker image "{{ .ImageName }}" digest)" : follow);
    t += common::ImageSourcesTemplate(s);
    t += common::MirrorConditionTemplate("Docker image");
    // The transformer is written only for a non-empty TargetPrefix, which generateManifest sets
    // when one ARG holds both name and tag.
    t += R"(targets:
  "{{ .TargetIDKey }}":
    name: ')" + (digestOnly ? std::string(R"(deps: bump Docker image "{{ .ImageName }}:{{ .ImageTag }}" digest)") : follow) +
         R"('
    kind: 'dockerfile'
{{- if .ScmID }}
    scmid: '{{ .ScmID }}'
{{- end }}
    spec:
      file: '{{ .TargetFile }}'
      instruction:
        keyword: '{{ .TargetKeyword }}'
        matcher: '{{ .TargetMatcher }}'
    sourceid: ')" + common::TargetSourceTemplate(s) +
         R"('
{{- if .TargetPrefix }}
    transformers:
      - addprefix: '{{ .TargetPrefix }}'
{{- end }}
)";
    return t;
  };
  // The three templates are parsed on the first call and shared by all later ones, so the returned
  // reference stays valid.
  static const utils::crawler::ManifestTemplate manifestTemplateLatest(make(Shape::Tag));
  static const utils::crawler::ManifestTemplate manifestTemplateDigestAndLatest(make(Shape::TagAndDigest));
  static const utils::crawler::ManifestTemplate manifestTemplateDigest(make(Shape::Digest));
  return shape == Shape::Tag            ? manifestTemplateLatest
         : shape == Shape::TagAndDigest ? manifestTemplateDigestAndLatest
                                        : manifestTemplateDigest;
}

// A reference left unexpanded: Docker reads "$NAME" as it reads "${NAME}".
bool holdsVariable(const std::string& s) { return s.find('$') != std::string::npos; }

// The cast matters for bytes above 127: where char is signed they are negative, and std::isalnum
// is undefined for such values.
bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// `text` with each reference to a build argument that has a default
// replaced by it, written "${NAME}" or "$NAME"; other references stay.
// `whole` receives the name when the text is that one reference.
std::string expandArgs(const std::string& text, const ArgMap& args, std::string* whole) {
  // One pass from left to right: with V=1.2, "${V}-alpine" becomes "1.2-alpine". Inserted defaults
  // are not scanned again, so a default that itself holds "$B" leaves a "$" in the result, and the
  // caller's holdsVariable check then drops the image.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    size_t end = i + 1;
    std::string name;
    if (end < text.size() && text[end] == '{') {
      const size_t close = text.find('}', end);
      // An opening brace without its partner ends the scan, and the rest is copied unchanged.
      if (close == std::string::npos) {
        out += text.substr(i);
        break;
      }
      // Everything between the braces counts as the name. "${V:-1}" looks up "V:-1", finds no such
      // argument and stays as written.
      name = text.substr(end + 1, close - end - 1);
      end = close + 1;
    } else {
      while (end < text.size() && nameChar(text[end])) ++end;
      name = text.substr(i + 1, end - i - 1);
    }
    auto arg = args.find(name);
    // A lone "$", an unknown name and an argument without a default are copied as they stand,
    // which later marks the text as unresolved.
    if (name.empty() || arg == args.end() || arg->second.Value.empty()) {
      out += text.substr(i, end - i);
    } else {
      // "${TAG}" alone reports TAG, while "${TAG}-alpine" reports nothing: there the argument
      // holds only part of the value, so writing a full tag into it would double the suffix.
      if (whole && i == 0 && end == text.size()) *whole = name;
      out += arg->second.Value;
    }
    i = end;
  }
  return out;
}

// Instructions are case-insensitive in a Dockerfile and the keyword is kept as written, so "from"
// has to count too.
bool isFrom(const std::string& keyword) {
  return keyword.size() == 4 && std::tolower(keyword[0]) == 'f' && std::tolower(keyword[1]) == 'r' &&
         std::tolower(keyword[2]) == 'o' && std::tolower(keyword[3]) == 'm';
}

}  // namespace

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using record::field;
  using R = MatchingRule;
  static const record::Fields<R> f{
      field("Archs", &R::Archs).doc("--platform values of the FROM instruction, compared exactly").omitEmpty(),
      common::RulePathField<R>("the Dockerfile's path relative to the root"),
      field("Images", &R::Images).doc("image names without tag and digest, compared exactly").omitEmpty(),
  };
  return f;
}

// A rule that sets no field is refused, as it would have nothing to compare.
Status MatchingRules::Validate() const {
  return common::RequireFields(*this, "path, archs, or images", [](const auto& r) {
    return r.Archs.empty() && r.Path.empty() && r.Images.empty();
  });
}

bool MatchingRules::isMatchingRule(const std::string& rootDir, const std::string& relPath, const std::string& image,
                                   const std::string& platform) const {
  // A rule that sets `archs` is compared even when the FROM has no --platform; the empty platform
  // then has to equal one of the listed values. The image is the bare name after expansion, so
  // `nginx` matches nginx:1.25 but not nginx-exporter.
  return common::AnyRuleMatches(*this, rootDir, relPath, [&](const auto& rule, common::RuleCheck& check) {
    if (!rule.Archs.empty()) check.add(common::MatchEqual("arch", platform, rule.Archs));
    if (!rule.Images.empty()) check.add(common::MatchEqual("image", image, rule.Images));
  });
}

// "scratch" is Docker's reserved name for an empty base and has no image in a registry to look up.
// The rule sets no path or architecture, so it holds for all files and platforms.
const MatchingRules& scratchIgnore() {
  static const MatchingRules rules = [] {
    MatchingRules r;
    MatchingRule scratch;
    scratch.Images = {"scratch"};
    r.push_back(scratch);
    return r;
  }();
  return rules;
}

Result<std::unique_ptr<Dockerfile>> Dockerfile::New(const Value& options, const std::string& rootDir,
                                                    const std::string& scmID, const std::string& actionID) {
  // Options are decoded and checked before the object exists. Digests and the default file
  // patterns apply unless the options override them.
  auto settled = common::DecodeAndSettle<Spec>(options, rootDir, scmID, actionID,
                                              {.digest = true, .filematch = DefaultFileMatch});
  if (!settled) return fail(settled.error());
  std::unique_ptr<Dockerfile> d(new Dockerfile());
  std::tie(d->spec_, d->crawl_) = std::move(*settled);
  return d;
}

Result<std::vector<std::string>> Dockerfile::DiscoverManifests() {
  log::Heading("Dockerfile");
  return discoverDockerfileManifests();
}

// The text is read twice, once for ARG and once for FROM. The arguments are keyed by name, and a
// name declared more than once keeps its last entry.
Result<std::pair<std::vector<keywords::FromToken>, ArgMap>> searchInstructions(const std::string& content) {
  auto argParser = simpletextparser::NewSimpleTextDockerfileParser({{"keyword", "ARG"}, {"matcher", ""}});
  if (!argParser) return fail(argParser.error());
  auto fromParser = simpletextparser::NewSimpleTextDockerfileParser({{"keyword", "FROM"}, {"matcher", ""}});
  if (!fromParser) return fail(fromParser.error());
  ArgMap args;
  for (const auto& t : argParser->GetInstructionTokens(content))
    if (const auto* s = std::get_if<keywords::SimpleTokens>(&t)) args[s->Name] = *s;
  return std::pair{fromParser->GetImages(content), std::move(args)};
}

Result<std::pair<std::vector<keywords::FromToken>, ArgMap>> parseDockerfile(const std::string& path) {
  auto content = core::pipeline::autodiscovery::fswalk::ReadFile(path);
  if (!content) return fail(content.error());
  return searchInstructions(*content);
}

Result<std::vector<std::string>> Dockerfile::discoverDockerfileManifests() const {
  return common::CrawlFiles(crawl_, "Dockerfile(s)", [&](const common::FileAt& at, auto& manifests) {
    auto parsed = parseDockerfile(at.path);
    if (!parsed) {
      log::Debugf("%s", parsed.error().message());
      return;
    }
    for (const auto& from : parsed->first) {
      auto m = generateManifest(scratchIgnore(), at, from, parsed->second);
      // A failure costs only this FROM; the loop goes on with the next one. An empty optional
      // falls through both branches without a manifest.
      if (!m) log::Debugf("%s", m.error().message());
      else if (*m) manifests.push_back(std::move(**m));
    }
  });
}

Result<std::optional<std::string>> Dockerfile::generateManifest(const MatchingRules& builtin, const common::FileAt& at,
                                                                const keywords::FromToken& from,
                                                                const ArgMap& args) const {
  // The working copies change below while `from` stays as parsed: the test for an untagged
  // reference and the FROM matcher need the original text.
  std::string image = from.Image, tag = from.Tag, digest = from.Digest, platform = from.Platform;
  std::string targetKeyword = from.Keyword, targetMatcher;

  // Build arguments with a default stand in for their references.
  std::string imageArg, tagArg;
  image = expandArgs(from.Image, args, &imageArg);
  tag = expandArgs(from.Tag, args, &tagArg);
  digest = expandArgs(from.Digest, args, nullptr);
  platform = expandArgs(from.Platform, args, nullptr);
  std::string targetPrefix;
  // With `ARG TAG=1.25` and `FROM nginx:${TAG}` the tag lives in the ARG, so the target moves
  // there. Where the argument is only part of the tag, `tagArg` is empty and the FROM line stays
  // the target.
  if (!tagArg.empty()) {
    targetKeyword = args.at(tagArg).Keyword;
    targetMatcher = tagArg;
  }
  // An argument standing for the whole reference is read again for its
  // name and tag (the word alone counted as untagged); the tag then lives in
  // that argument, which the target rewrites behind the name.
  bool tagInImageArg = false;
  // With `ARG BASE=nginx:1.25` and `FROM ${BASE}`, the parser saw no tag and set "latest", while
  // the expanded image is "nginx:1.25". Reading it again gives the name nginx and the tag 1.25,
  // the matcher BASE and the prefix "nginx:". A tag or digest written on the FROM line itself
  // rules this out.
  if (!imageArg.empty() && from.Tag == "latest" && from.Digest.empty()) {
    auto ref = resources::dockerimage::ParseOCIReferenceInfo(image);
    // A default that is a bare name, such as "nginx", parses back to itself. There is no tag in
    // the argument then, and the FROM line stays the target.
    if (ref.Name != image) {
      tagInImageArg = true;
      tag = ref.Tag;
      digest = ref.Digest.starts_with("@") ? ref.Digest.substr(1) : ref.Digest;
      targetKeyword = args.at(imageArg).Keyword;
      targetMatcher = imageArg;
      // The source yields only the tag, but the argument holds the whole reference, so the name
      // has to go back in front.
      if (!tag.empty()) targetPrefix = ref.Name + ":";
      image = ref.Name;
    }
  }
  // An ARG target finds its lines by a prefix of their names: when another
  // argument's name begins with this one, rewriting the ARG would change that
  // argument too, so the FROM line takes the tag instead.
  if (!isFrom(targetKeyword)) {
    // The map is sorted, so names that begin with this one follow it directly, and upper_bound
    // skips the argument itself. For TAG the next entry TAG_BASE would collide, while BASE_TAG
    // sorts elsewhere and would not. The first hit decides.
    for (auto it = args.upper_bound(targetMatcher); it != args.end() && it->first.starts_with(targetMatcher); ++it) {
      // The FROM line cannot take a tag that its argument holds.
      if (tagInImageArg) {
        log::Debugf("ARG %q also matches ARG %q: the image %q is passed over", targetMatcher, it->first, image);
        return std::optional<std::string>();
      }
      log::Debugf("ARG %q also matches ARG %q: the FROM line is rewritten instead", targetMatcher, it->first);
      // Only the keyword changes here; the matcher still names the argument until it is replaced
      // ahead of rendering.
      targetKeyword = from.Keyword;
      break;
    }
  }
  // Whatever "$" is left belongs to a reference without a usable default, so the real image, tag,
  // platform or digest is unknown.
  if (holdsVariable(image) || holdsVariable(tag) || holdsVariable(platform) || holdsVariable(digest))
    return std::optional<std::string>();
  // Both forms are tested, since the written reference may become the matcher and the expanded one
  // supplies the image name.
  if (common::TemplatedImage(from.getImageRef(), at.relPath) || common::TemplatedImage(image, at.relPath))
    return std::optional<std::string>();
  // A digest alone leaves no version to compare with, so there is nothing to follow.
  if (!digest.empty() && tag.empty()) {
    log::Debugf("docker digest without specified tag is not supported at the moment for %q", image);
    return std::optional<std::string>();
  }

  // The built-in rule comes before the user's lists, so an `only` rule cannot bring scratch back.
  if (builtin.isMatchingRule(crawl_.rootDir, at.relPath, image, platform)) {
    log::Debugf("Ignoring Dockerfile %q from %q, as global matching ignore rule(s)\n", at.base, at.dir);
    return std::optional<std::string>();
  }
  auto matches = [&](const MatchingRules& rules) {
    return rules.isMatchingRule(crawl_.rootDir, at.relPath, image, platform);
  };
  if (!common::Keep(spec_.Ignore, spec_.Only, matches, "Ignoring Dockerfile %q from %q, as matching ignore rule(s)\n",
                    "Ignoring Dockerfile %q from %q, as not matching only rule(s)\n", at))
    return std::optional<std::string>();

  auto resolved = common::ResolveImage(image, tag, {&crawl_, &spec_.Auths, &spec_.RegistryMappings});
  if (!resolved) {
    log::Debugf("no source spec detected");
    return std::optional<std::string>();
  }

  // A FROM target names the reference as the line writes it, so that it
  // finds its line also when a build argument gave part of it.
  if (isFrom(targetKeyword)) targetMatcher = from.getImageRef();

  common::TemplateData data;
  common::FillImageData(data, *resolved, image, image, crawl_.TargetFile(at.relPath), crawl_);
  // The prefix is non-empty only for an ARG that holds the whole reference: a collision in that
  // case has already returned, so a FROM target gets no prefix.
  data.Text("TargetKeyword", targetKeyword).Text("TargetMatcher", targetMatcher).Text("TargetPrefix", targetPrefix);
  return common::RenderLogged(manifestTemplate(resolved->shape), data);
}

}  // namespace korvatine::plugins::autodiscovery::dockerfile
