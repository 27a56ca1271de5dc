// The image manifests of "docker://" steps and job container images.

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/autodiscovery/common/image.hpp"
#include "pkg/plugins/autodiscovery/githubaction/githubaction.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::githubaction {

namespace log = ::korvatine::core::log;
using common::Shape;

namespace {

constexpr std::string_view kDockerScheme = "docker://";

// Assembles the manifest text for one shape. Tag gets an "image" source, Digest a "digest" source
// for the present tag, and TagAndDigest both. Expressions such as {{ "{{" }} render to plain
// braces, so the source calls inside them survive this rendering and are left for whoever runs the
// manifest.
std::string dockerTemplate(Shape shape) {
  const bool digestOnly = shape == Shape::Digest;
  std::string t = shape == Shape::Tag ? R"(name: 'deps: bump Docker image "{{ .ImageName }}"')"
                  : digestOnly        ? R"(name: 'deps: bump Docker image digest "{{ .ImageName }}"')"
                                      : R"(name: 'deps: bump Docker image digest for "{{ .ImageName }}"')";
  t += common::ActionsTemplate(digestOnly ? R"(deps: update Docker image to {{ "{{" }} source "digest" {{ "}}" }})"
                                          : R"(deps: update Docker image to {{ "{{" }} source "image" {{ "}}" }})");
  t += "sources:";
  // Left out for Digest, where the tag stays as it is and only its digest is asked for.
  if (!digestOnly) t += R"(
  image:
    name: 'get latest image tag for "{{ .SourceImageName }}"'
    kind: 'dockerimage'
    spec:
      image: '{{ .SourceImageName }}'
      tagfilter: '{{ .TagFilter }}')" + common::VersionFilterTemplate();
  if (digestOnly) t += R"(
  digest:
    name: 'get latest image "{{ .SourceImageName }}" digest'
    kind: 'dockerdigest'
    spec:
      image: '{{ .SourceImageName }}'
      tag: '{{ .ImageTag }}')";
  // The digest is asked for the tag that the "image" source finds, not for the tag in the file,
  // hence the dependson: without it the tag might not be known yet.
  if (shape == Shape::TagAndDigest) t += R"(
  digest:
    name: 'get image "{{ .SourceImageName }}" digest for tag {{ "{{" }} source "image" {{ "}}" }}'
    kind: 'dockerdigest'
    spec:
      image: '{{ .SourceImageName }}'
      tag: '{{ "{{" }} source "image" {{ "}}" }}'
    dependson:
      - 'image')";
  t += common::MirrorConditionTemplate("Docker image", "mirror");
  t += R"(targets:
  workflow:
    name: ')";
  t += shape == Shape::Tag ? R"(deps: bump Docker image "{{ .ImageName }}" to {{ "{{" }} source "image" {{ "}}" }})"
       : digestOnly
           ? R"(deps: bump Docker image Docker image "{{ .ImageName }}" digest to {{ "{{" }} source "digest" {{ "}}" }})"
           : R"(deps: bump Docker image digest for "{{ .ImageName }}" to {{ "{{" }} source "digest" {{ "}}" }})";
  t += R"('
    kind: 'yaml')" + std::string(common::kScm) + R"(
    spec:
      file: '{{ .TargetFile }}'
      key: '{{ .TargetKey }}'
    sourceid: ')";
  // With both sources present the target takes "digest", the last link of the chain.
  t += shape == Shape::Tag ? "image" : "digest";
  t += R"('
    transformers:
      - addprefix: '{{ .TargetPrefix }}'
)";
  return t;
}

// The templates are built on the first call and then shared, so the returned reference stays valid
// after the call.
const utils::crawler::ManifestTemplate& parsedTemplate(Shape shape) {
  static const common::ShapeTemplates templates(dockerTemplate);
  return templates[shape];
}

}  // namespace

Result<std::optional<std::string>> GitHubAction::getDockerManifest(const dockerGHAManifestSpec& ref) const {
  // The scheme is cut off for parsing, but remembered so that TargetPrefix can put it back.
  const bool scheme = ref.Image.starts_with(kDockerScheme);
  const std::string image = scheme ? ref.Image.substr(kDockerScheme.size()) : ref.Image;
  if (common::TemplatedImage(image, ref.RelativeFoundFile)) return std::nullopt;
  auto info = resources::dockerimage::ParseOCIReferenceInfo(image);
  // A reference such as "alpine@sha256:..." stops here, before the rules are asked.
  if (!info.Digest.empty() && info.Tag.empty()) {
    log::Debugf("docker digest without specified tag is not supported at the moment for %q", ref.Image);
    return std::nullopt;
  }

  auto matches = [&](const MatchingRules& rules) {
    return rules.isMatchingRules(crawl_.rootDir, ref.RelativeFoundFile, ref.ActionName, info.Tag);
  };
  if (!spec_.Ignore.empty() && matches(spec_.Ignore)) {
    log::Debugf("Ignoring Docker image %q from %q, as matching ignore rule(s)\n", ref.ActionName, ref.RelativeFoundFile);
    return std::nullopt;
  }
  // Asked after Ignore, so an image that matches both lists is dropped.
  if (!spec_.Only.empty() && !matches(spec_.Only)) {
    log::Debugf("Ignoring Docker image %q from %q, as not matching only rule(s)\n", ref.ActionName,
                ref.RelativeFoundFile);
    return std::nullopt;
  }

  auto resolved = common::ResolveImageOrLog(info.Name, info.Tag,
                                            {&crawl_, &spec_.CredentialsDocker, &spec_.RegistryMappings});
  if (!resolved) return std::nullopt;

  common::TemplateData data;
  data.Text("ActionName", ref.ActionName)
      .Text("ActionID", crawl_.actionID)
      .Text("ImageName", resolved->ImageName)
      .Text("SourceImageName", resolved->SourceImageName)
      .Text("ImageTag", resolved->ImageTag)
      .Text("ImageArchitecture", "")
      .Text("TargetFile", crawl_.TargetFile(ref.RelativeFoundFile))
      .Text("TargetKey", ref.TargetKey)
      .Text("TargetPrefix", std::string(scheme ? kDockerScheme : "") + resolved->ImageName + ":")
      .Text("TagFilter", resolved->TagFilter)
      .Text("VersionFilterKind", resolved->VersionFilterKind)
      .Text("VersionFilterPattern", resolved->VersionFilterPattern)
      .Text("VersionFilterRegex", resolved->VersionFilterRegex)
      .Text("ScmID", crawl_.scmID)
      .Flag("MirrorCondition", resolved->MirrorCondition)
      .Text("MirrorConditionSourceID", crawl_.digest ? "digest" : "image")
      .Credentials("Mirror", resolved->Mirror);
  // resolved->shape picks the template, so the sources in the manifest follow from what the
  // resolving step found.
  auto out = parsedTemplate(resolved->shape).Render(data.data());
  if (!out) return fail(out.error());
  return std::optional<std::string>(std::move(*out));
}

}  // namespace korvatine::plugins::autodiscovery::githubaction
