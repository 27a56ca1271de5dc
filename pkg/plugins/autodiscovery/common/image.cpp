/*
 * Resolves an image name and tag into update settings, and builds the manifest templates which
 * those settings fill. ResolveImage picks a Shape: follow the tag, follow the tag and pin its
 * digest, or follow only the digest of the present tag. The template for that same shape must then
 * be rendered with the data from FillImageData, as source keys and references differ between
 * shapes. Rendering happens twice: the first fills in crawled values, and braces written as {{
 * "{{" }} survive it as a source call for the run-time pass.
 */
#include "pkg/plugins/autodiscovery/common/image.hpp"

#include <cctype>

#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"

namespace korvatine::plugins::autodiscovery::common {

namespace log = ::korvatine::core::log;
namespace dockerimage = resources::dockerimage;

// settings.crawl must not be null, while null auths or mappings count as empty. Nothing is
// returned when no tag spec can be made and digests are off, since there would be nothing to
// follow.
std::optional<Image> ResolveImage(const std::string& name, const std::string& tag, const ImageSettings& settings) {
  static const std::map<std::string, utils::docker::InlineKeyChain> noAuths;
  static const utils::docker::RegistryMappings noMappings;
  const Crawl& crawl = *settings.crawl;
  const auto& auths = settings.auths ? *settings.auths : noAuths;
  const auto& mappings = settings.mappings ? *settings.mappings : noMappings;

  Image image;
  image.ImageName = name;
  image.ImageTag = tag;
  // Versions are looked up under the mapped upstream name, while ImageName keeps the spelling in
  // the crawled file. With "mirror.local/cache" mapped to "ghcr.io", "mirror.local/cache/app" is
  // looked up as "ghcr.io/app".
  image.SourceImageName = utils::docker::ResolveRegistryMappings(mappings, name);
  auto spec = dockerimage::NewDockerImageSpecFromImage(image.SourceImageName, tag, auths);
  if (!spec && !crawl.digest) return std::nullopt;

  if (spec) {
    image.TagFilter = spec->TagFilter;
    image.VersionFilterKind = spec->VersionFilter.Kind;
    image.VersionFilterPattern = spec->VersionFilter.Pattern;
    image.VersionFilterRegex = spec->VersionFilter.Regex;
    image.Registry = spec->InlineKeyChain;
  } else {
    image.TagFilter = "*";
    image.VersionFilterKind = crawl.versionFilter.Kind;
    image.VersionFilterPattern = crawl.versionFilter.Pattern;
    image.VersionFilterRegex = crawl.versionFilter.Regex;
  }
  // A given filter overrides the kind, regex and pattern chosen above, but not the tag filter. Its
  // pattern is narrowed by the current tag; if that fails, the image is kept and the pattern
  // widens to "*".
  if (crawl.versionFilterGiven) {
    image.VersionFilterKind = crawl.versionFilter.Kind;
    image.VersionFilterRegex = crawl.versionFilter.Regex;
    auto pattern = crawl.versionFilter.GreaterThanPattern(tag);
    if (pattern) {
      image.VersionFilterPattern = *pattern;
    } else {
      log::Debugf("building version filter pattern: %s", pattern.error().message());
      image.VersionFilterPattern = "*";
    }
  }

  image.MirrorCondition = image.SourceImageName != image.ImageName;
  // The lookup uses the name as written, so these are the mirror's credentials, not the
  // upstream's. Without a mapping both names share a registry, and the templates leave the
  // mirror's out.
  if (auto it = auths.find(dockerimage::sanitizeRegistryEndpoint(name)); it != auths.end()) image.Mirror = it->second;

  // With digests off, the early return above has already ruled out a missing spec, so Tag is a
  // valid choice here.
  if (!crawl.digest) image.shape = Shape::Tag;
  else image.shape = spec ? Shape::TagAndDigest : Shape::Digest;
  return image;
}

std::string DependsOnEntry(const std::string& sourceID) {
  // A dependson entry is read as [category#]id[:operator]: an identifier
  // holding ":" (a registry port) or "#" is written with both said.
  if (sourceID.find_first_of(":#") == std::string::npos) return sourceID;
  // Spelling out the operator gives the last ":" that role, so a port such as ":5000" stays part
  // of the identifier.
  return "source#" + sourceID + ":and";
}

// True tells the caller to skip the value: text holding template syntax isn't final, so it can't
// be resolved as an image.
bool Templated(std::string_view what, const std::string& text, const std::string& file) {
  if (!utils::crawler::HoldsTemplateSyntax(text)) return false;
  log::Debugf("Ignoring %s %q from %q, as a template fills it in", what, text, file);
  return true;
}

std::optional<Image> ResolveImageOrLog(const std::string& name, const std::string& tag, const ImageSettings& settings) {
  auto image = ResolveImage(name, tag, settings);
  if (!image) log::Infof("No source spec detected");
  return image;
}

void FillImageData(TemplateData& data, const Image& image, const std::string& sourceID, const std::string& targetID,
                   const std::string& targetFile, const Crawl& crawl) {
  // The templates also use forms such as ActionIDKey and SourceIDRef, which Text derives from the
  // base name. Empty values make the matching "if" blocks vanish, as ImageArchitecture does here.
  // The mirror condition's source follows crawl.digest, which agrees with the shape ResolveImage
  // chose only if the same crawl is passed.
  data.Text("ActionID", crawl.actionID)
      .Text("ImageName", image.ImageName)
      .Text("SourceImageName", image.SourceImageName)
      .Text("ImageTag", image.ImageTag)
      .Text("ImageArchitecture", "")
      .Text("SourceID", sourceID)
      .Text("SourceDependsOn", DependsOnEntry(sourceID))
      .Credentials("Registry", image.Registry)
      .Text("TargetID", targetID)
      .Text("TargetFile", targetFile)
      .Text("TagFilter", image.TagFilter)
      .Text("VersionFilterKind", image.VersionFilterKind)
      .Text("VersionFilterPattern", image.VersionFilterPattern)
      .Text("VersionFilterRegex", image.VersionFilterRegex)
      .Text("ScmID", crawl.scmID)
      .Flag("MirrorCondition", image.MirrorCondition)
      .Text("MirrorConditionSourceID", crawl.digest ? sourceID + std::string(kDigestSuffix) : sourceID)
      .Credentials("Mirror", image.Mirror);
}

// make runs once for each shape at construction, so later lookups only select a template.
ShapeTemplates::ShapeTemplates(const std::function<std::string(Shape)>& make)
    : tag_(make(Shape::Tag)), both_(make(Shape::TagAndDigest)), digest_(make(Shape::Digest)) {}

// The returned reference is valid only as long as this object lives.
const utils::crawler::ManifestTemplate& ShapeTemplates::operator[](Shape shape) const {
  return shape == Shape::Tag ? tag_ : shape == Shape::TagAndDigest ? both_ : digest_;
}

// The title is inserted as template text, so it may hold expressions of its own. It lands between
// single quotes, where a literal single quote would have to be doubled.
std::string ActionsTemplate(std::string_view title) {
  return R"(
{{- if .ActionID }}
actions:
  "{{ .ActionIDKey }}":
    title: ')" + std::string(title) + R"('
{{- end }}
)";
}

namespace {

constexpr const char* kTagSource = R"(
  "{{ .SourceIDKey }}":
    name: 'get latest image tag for "{{ .SourceImageName }}"'
    kind: 'dockerimage'
    spec:
{{- if .ImageArchitecture }}
      architecture: '{{ .ImageArchitecture }}'
{{- end }}
      image: '{{ .SourceImageName }}'
      tagfilter: '{{ .TagFilter }}')";

}  // namespace

// The prefix and the capitalised key form the field name: "Registry" and "username" give
// RegistryUsername. Each line is indented to sit under "spec" and is left out when its value is
// empty.
std::string CredentialsTemplate(const std::string& prefix) {
  std::string out;
  for (const char* key : {"username", "password", "token"}) {
    std::string field = prefix + char(std::toupper(key[0])) + (key + 1);
    out += "\n{{- if ." + field + " }}\n      " + key + ": '{{ ." + field + " }}'\n{{- end }}";
  }
  return out;
}

std::string ImageSourcesTemplate(Shape shape) {
  std::string out = "sources:";
  // The tag source ends without a line break because the pieces appended to it bring their own.
  if (shape != Shape::Digest) out += kTagSource + VersionFilterTemplate() + CredentialsTemplate("Registry");
  if (shape == Shape::Tag) return out + "\n";
  out += R"(
  "{{ .SourceIDKey }}-digest":
    name: 'get latest image "{{ .SourceImageName }}" digest'
    kind: 'dockerdigest'
    spec:
      image: '{{ .SourceImageName }}')";
  // When the tag is followed too, the digest is taken of the tag found at run time: this renders
  // to {{ source "app" }}. Otherwise it is taken of the tag already in the file.
  if (shape == Shape::TagAndDigest) out += R"(
      tag: '{{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }}')";
  else out += R"(
      tag: '{{ .ImageTag }}')";
  out += CredentialsTemplate("Registry");
  if (shape == Shape::TagAndDigest) out += R"(
    dependson:
      - '{{ .SourceDependsOn }}')";
  return out + "\n";
}

namespace {

// The mirror check keyed `key`, without its `if`.
std::string mirrorCondition(std::string_view what, std::string_view key) {
  // The key is inserted without quoting, so it must already be valid YAML and template text.
  return "  " + std::string(key) + R"(:
    name: 'check )" + std::string(what) +
         R"( "{{ .ImageName }}:{{ "{{" }} source {{ .MirrorConditionSourceIDRef }} {{ "}}" }}" is available on the mirror'
    kind: 'dockerimage'
    sourceid: '{{ .MirrorConditionSourceID }}'
    spec:
{{- if .ImageArchitecture }}
      architecture: '{{ .ImageArchitecture }}'
{{- end }}
      image: '{{ .ImageName }}')" +
         CredentialsTemplate("Mirror");
}

}  // namespace

// Opens the "conditions" section itself, so it suits a manifest with no other conditions; a second
// use would repeat the key.
std::string MirrorConditionTemplate(std::string_view what, std::string_view key) {
  return "\n{{- if .MirrorCondition }}\nconditions:\n" + mirrorCondition(what, key) + "\n{{- end }}\n";
}

// Gives the entry alone, to be placed under a "conditions" key that the caller writes.
std::string MirrorConditionEntry(std::string_view what, std::string_view key) {
  return "\n{{- if .MirrorCondition }}\n" + mirrorCondition(what, key) + "\n{{- end }}";
}

// The suffix must match the digest source's key in ImageSourcesTemplate, or the target would name
// a source that doesn't exist.
std::string TargetSourceTemplate(Shape shape) {
  return shape == Shape::Tag ? "{{ .SourceID }}" : "{{ .SourceID }}-digest";
}

// Builds a whole manifest for a YAML key that holds an image. Besides the data from FillImageData,
// the caller has to supply TargetKey and TargetPrefix.
std::string PrefixedImageTemplate(Shape shape, std::string_view crawler, std::string_view image,
                                  std::string_view mirror) {
  const bool digestOnly = shape == Shape::Digest;
  const std::string name = "name: 'deps(" + std::string(crawler) + "): bump ";
  std::string t = shape == Shape::Tag ? name + R"("{{ .ImageName }}" tag')"
                  : digestOnly        ? name + R"(image "{{ .ImageName }}" digest')"
                                      : name + R"("{{ .ImageName }}" digest')";
  // Titles name the new value through a run-time source call. For the digest-only shape there is
  // no tag source to call, so the pinned wording names the present tag instead.
  const std::string follow = "deps: update " + std::string(image) +
                             R"( "{{ .ImageName }}" to "{{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }}")";
  const std::string pinned = std::string(image) + R"( "{{ .ImageName }}:{{ .ImageTag }}" digest)";
  t += ActionsTemplate(digestOnly ? "deps: update " + pinned : follow);
  t += ImageSourcesTemplate(shape);
  t += MirrorConditionTemplate(mirror);
  t += R"(targets:
  "{{ .TargetIDKey }}":
    name: ')" + (digestOnly ? "deps: bump " + pinned : follow) +
       R"('
    kind: 'yaml')" + kScm + R"(
    spec:
      file: '{{ .TargetFile }}'
      key: '{{ .TargetKey }}'
    sourceid: ')" + TargetSourceTemplate(shape) +
       R"('
    transformers:
      - addprefix: '{{ .TargetPrefix }}'
)";
  return t;
}

}  // namespace korvatine::plugins::autodiscovery::common
