/*
 * Turns one image reference found in a YAML file into a manifest whose `yaml` target writes the
 * newer tag or digest back at the same key path. A crawler builds its `Templates` once from its
 * titles, then passes each `Item` to `Generate`. There the reference is split, checked against the
 * `Ignore` and `Only` rules and resolved to a shape, and that shape picks the template to render.
 * Leaving an image out is an empty result, while an error is kept for a digest without a tag and
 * for a failed rendering.
 */
#include "pkg/plugins/autodiscovery/containerimage/containerimage.hpp"

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"

namespace korvatine::plugins::autodiscovery::containerimage {

namespace log = ::korvatine::core::log;
using common::Shape;

namespace {

// The order of the `Texts` arrays: Tag 0, TagAndDigest 1, Digest 2. A crawler filling them in
// another order would get titles of the wrong shape.
size_t slot(Shape shape) { return shape == Shape::Tag ? 0 : shape == Shape::TagAndDigest ? 1 : 2; }

// Replaces the one occurrence of `from`; the stored texts always hold it.
std::string replaceOnce(std::string text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  // A text without `from` comes back unchanged and raises no error, so the literals passed in must
  // follow the common source texts character by character.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The common sources, under the names these crawlers give them.
std::string sourcesTemplate(Shape shape) {
  std::string t = common::ImageSourcesTemplate(shape);
  t = replaceOnce(t, R"(name: 'get latest image tag for "{{ .SourceImageName }}"')",
                  R"(name: 'get latest container image tag for "{{ .SourceImageName }}"')");
  t = replaceOnce(t, R"(name: 'get latest image "{{ .SourceImageName }}" digest')",
                  R"(name: 'get latest container image digest for "{{ .SourceImageName }}:{{ .ImageTag }}"')");
  return t;
}

}  // namespace

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using record::field;
  using R = MatchingRule;
  static const record::Fields<R> f = common::RuleFields<R>(
      "the file's path relative to the root",
      {
          field("Images", &R::Images).doc("image names without tag or digest, compared exactly").omitEmpty(),
      });
  return f;
}

Status MatchingRules::Validate() const {
  return common::RequireFields(*this, "path or images", [](const auto& r) {
    return r.Path.empty() && r.Images.empty();
  });
}

bool MatchingRules::isMatchingRules(const std::string& rootDir, const std::string& relPath,
                                    const std::string& image) const {
  // The image is compared only when the rule lists images, so a rule with just a path covers every
  // image in the files it matches.
  return common::AnyRuleMatches(*this, rootDir, relPath, [&](const auto& rule, common::RuleCheck& check) {
    if (!rule.Images.empty()) check.add(common::MatchEqual("image", image, rule.Images));
  });
}

common::Options Spec::options() const { return common::ImageOptions(*this, Files); }

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  static const record::Fields<S> f{
      field("Auths", &S::Auths).doc("registry host to the credentials of the generated specs").omitEmpty(),
      field("RegistryMappings", &S::RegistryMappings)
          .doc("mirror prefix to the upstream prefix the generated sources ask")
          .omitEmpty(),
      field("Digest", &S::Digest).doc("pin images by digest (default true)").omitEmpty(),
      field("Files", &S::Files).doc("glob patterns for the base names of the files to read").omitEmpty(),
      common::RootDirField<S>(),
      common::IgnoreField<S>("images"),
      common::OnlyField<S>("images"),
      common::VersionFilterField<S>(),
  };
  return f;
}

std::string Templates::Text(const Texts& texts, Shape shape) {
  std::string t = "name: '{{ .ManifestName }}'";
  t += common::ActionsTemplate(texts.actionTitle[slot(shape)]);
  t += sourcesTemplate(shape);
  t += common::MirrorConditionTemplate("container image");
  t += R"(targets:
  "{{ .TargetIDKey }}":
    name: ')" + texts.targetName[slot(shape)] +
       R"('
    kind: 'yaml')" + common::kScm + R"(
    spec:
      file: '{{ .TargetFile }}'
      key: "{{ .TargetKeyQuoted }}")";
  // The pieces around this optional line end without a line break and start with one, so the YAML
  // stays well formed with or without it.
  if (texts.documentIndex) t += R"(
      documentindex: {{ .TargetYamlDocument }})";
  t += R"(
    sourceid: ')" + common::TargetSourceTemplate(shape) +
       R"('
    transformers:
      - addprefix: '{{ .TargetPrefix }}'
)";
  return t;
}

Templates::Templates(const Texts& texts)
    : tag_(Text(texts, Shape::Tag)), both_(Text(texts, Shape::TagAndDigest)), digest_(Text(texts, Shape::Digest)) {}

const utils::crawler::ManifestTemplate& Templates::of(Shape shape) const {
  return shape == Shape::Tag ? tag_ : shape == Shape::TagAndDigest ? both_ : digest_;
}

std::string QuotedKey(const std::string& key) {
  std::string step = common::KeySegment(key);
  // A step already quoted is kept. Otherwise its leading dot is cut off and the rest quoted:
  // `.app` becomes `.'app'`.
  return step.starts_with(".'") ? step : ".'" + step.substr(1) + "'";
}

Result<std::optional<std::string>> Generate(const Crawler& crawler, const Item& item) {
  if (item.image.empty()) return std::nullopt;
  if (common::TemplatedImage(item.image, item.at->relPath) || common::Templated("container", item.id, item.at->relPath))
    return std::nullopt;
  const common::Crawl& crawl = *crawler.crawl;
  const Spec& spec = *crawler.spec;
  auto ref = resources::dockerimage::ParseOCIReferenceInfo(item.image);
  // This comes before the rules, so an ignore rule does not silence the error.
  if (!ref.Digest.empty() && ref.Tag.empty())
    return fail(format("ignoring image %q because it has a digest but we can't identify the tag", item.image));

  const std::string& relPath = item.at->relPath;
  // Rules see the name without tag or digest, as `Images` lists it.
  if (!spec.Ignore.empty() && spec.Ignore.isMatchingRules(crawl.rootDir, relPath, ref.Name)) {
    log::Debugf("Ignoring container %q from %q, as matching ignore rule(s)\n", ref.Name, relPath);
    return std::nullopt;
  }
  // An empty `Only` list sets no limit, hence the emptiness test before the negated match.
  if (!spec.Only.empty() && !spec.Only.isMatchingRules(crawl.rootDir, relPath, ref.Name)) {
    log::Debugf("Ignoring container %q from %q, as not matching only rule(s)\n", ref.Name, relPath);
    return std::nullopt;
  }

  auto image = common::ResolveImageOrLog(ref.Name, ref.Tag, {&crawl, &spec.Auths, &spec.RegistryMappings});
  if (!image) return std::nullopt;
  // Without an identifier of its own, the item goes by its image name.
  const std::string id = item.id.empty() ? ref.Name : item.id;
  common::TemplateData data;
  // One identifier serves both source and target, which sit under separate keys of the manifest.
  common::FillImageData(data, *image, id, id, crawl.TargetFile(relPath), crawl);
  // The source yields only a tag or digest, so the prefix restores the name as the file has it,
  // not the mapped upstream one: `mirror.local/app:` plus `1.2.0` gives `mirror.local/app:1.2.0`.
  data.Text("ManifestName", format("deps: bump container image %q%s", id, item.nameSuffix))
      .Text("ImageNameQuoted", format("%q", ref.Name))
      .Text("TargetKey", item.key)
      .Text("TargetPrefix", ref.Name + ":")
      .Text("TargetYamlDocument", std::to_string(item.document));
  // A double-quoted value is rendered when the manifest runs, like any other.
  data.Set("TargetKeyQuoted", utils::crawler::InDoubleQuotes(utils::crawler::TemplateLiteral(item.key)));
  auto out = crawler.templates->of(image->shape).Render(data.data());
  if (!out) return fail(out.error());
  return std::optional<std::string>(std::move(*out));
}

}  // namespace korvatine::plugins::autodiscovery::containerimage
