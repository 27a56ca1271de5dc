#pragma once
// How a container-image reference found in a file becomes a generated
// manifest: the registry mapping to the upstream image, the source spec
// derived from the tag, the filter and credential fields, the mirror
// condition, the choice between the three shapes, and the stored template
// texts of the sources and the mirror condition that every image crawler
// joins with its own name, title and target.
//
//   auto image = common::ResolveImage(name, tag, common::ImageSettings{...});
//   if (!image) { log "No source spec detected"; continue; }
//   common::TemplateData data;
//   common::FillImageData(data, *image, sourceID, targetID, targetFile, crawl);
//   static const ManifestTemplate t(name + ActionsTemplate(title) + ImageSourcesTemplate(image->shape) +
//                                   MirrorConditionTemplate("Docker image") + ownTarget);
//
// Template fields filled by FillImageData (each text also as XKey and XRef,
// see common.hpp): ActionID, ImageName, SourceImageName, ImageTag, SourceID,
// SourceDependsOn (DependsOnEntry of SourceID), RegistryUsername, RegistryPassword, RegistryToken, TargetID, TargetFile,
// TagFilter, VersionFilterKind, VersionFilterPattern, VersionFilterRegex,
// ScmID, MirrorConditionSourceID, MirrorUsername, MirrorPassword,
// MirrorToken, and the flag MirrorCondition. ImageArchitecture, when a
// crawler sets it, is written as `architecture` into the tag source and the
// mirror condition.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/record/record.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/utils/docker/docker.hpp"

namespace korvatine::plugins::autodiscovery::common {

/// The options of a crawler of container images, with its own rule lists.
template <class Rules>
struct ImageSpec : SpecBase<Rules> {
  /// Unset: the crawler's default.
  std::optional<bool> Digest;
  /// Registry host → credentials of the generated specs.
  std::map<std::string, utils::docker::InlineKeyChain> Auths;
  utils::docker::RegistryMappings RegistryMappings;
  /// Base-name patterns; empty: the crawler's default list.
  std::vector<std::string> FileMatch;

  /// The shared keys, for NewCrawl.
  Options options() const { return ImageOptions(*this, FileMatch); }

  static const record::Fields<ImageSpec>& fields() {
    using record::field;
    using S = ImageSpec;
    static const record::Fields<S> f{
        field("Digest", &S::Digest).doc("pin images by digest (default true)").omitEmpty(),
        common::RootDirField<S>(),
        common::IgnoreField<S>("images"),
        common::OnlyField<S>("images"),
        field("Auths", &S::Auths).doc("registry host to the credentials of the generated specs").omitEmpty(),
        field("RegistryMappings", &S::RegistryMappings)
            .doc("mirror prefix to the upstream prefix the generated sources ask")
            .omitEmpty(),
        field("FileMatch", &S::FileMatch).doc("glob patterns for the base names of the files to read").omitEmpty(),
        common::VersionFilterField<S>(),
    };
    return f;
  }
};

/// The three forms of an image manifest.
enum class Shape {
  /// A `dockerimage` source for the newest tag; the target reads it.
  Tag,
  /// That source and a `dockerdigest` source for its digest; the target reads the digest.
  TagAndDigest,
  /// Only the digest of the tag as written (no tag shape to follow).
  Digest,
};

/// A crawler's manifest template in each shape, each parsed once.
class ShapeTemplates {
 public:
  /// `make` gives the template text of a shape.
  explicit ShapeTemplates(const std::function<std::string(Shape)>& make);
  /// The template of `shape`.
  const utils::crawler::ManifestTemplate& operator[](Shape shape) const;

 private:
  utils::crawler::ManifestTemplate tag_, both_, digest_;
};

/// What the image steps read of a crawler.
struct ImageSettings {
  const Crawl* crawl = nullptr;
  /// Registry host → credentials (`auths`).
  const std::map<std::string, utils::docker::InlineKeyChain>* auths = nullptr;
  const utils::docker::RegistryMappings* mappings = nullptr;
};

/// One image reference, ready for a template.
struct Image {
  std::string ImageName;
  /// ImageName after the registry mappings.
  std::string SourceImageName;
  std::string ImageTag;
  std::string TagFilter;
  std::string VersionFilterKind;
  std::string VersionFilterPattern;
  std::string VersionFilterRegex;
  /// For the upstream registry (of the derived spec).
  utils::docker::InlineKeyChain Registry;
  /// For the registry of ImageName, the mirror.
  utils::docker::InlineKeyChain Mirror;
  /// SourceImageName differs from ImageName.
  bool MirrorCondition = false;
  Shape shape = Shape::Tag;
};

/// The steps after the rules, for an image `name` with `tag` (the digest
/// plays no part): the mapping, the derived source spec, the filter fields
/// (the given `versionfilter` narrowed to versions above the tag), the
/// credentials, the mirror and the shape. None when no source spec can be
/// derived from the tag and digests are off; the caller logs that.
std::optional<Image> ResolveImage(const std::string& name, const std::string& tag, const ImageSettings& settings);
/// ResolveImage, logging "No source spec detected" at info level when there is none.
std::optional<Image> ResolveImageOrLog(const std::string& name, const std::string& tag, const ImageSettings& settings);

/// The fields of an image manifest into `data`; `MirrorConditionSourceID`
/// is `sourceID`, followed by "-digest" when digests are on.
void FillImageData(TemplateData& data, const Image& image, const std::string& sourceID, const std::string& targetID,
                   const std::string& targetFile, const Crawl& crawl);

/// The `dependson` entry naming the source `sourceID`: the identifier
/// itself, or "source#<id>:and" when it holds ":" or "#".
std::string DependsOnEntry(const std::string& sourceID);

/// True, with a debug line naming `what`, the text and `file`, when the text
/// holds template syntax: a template of the crawled file fills it in, so
/// the item is left out.
bool Templated(std::string_view what, const std::string& text, const std::string& file);
/// Templated for an image reference (a chart template's `{{ .Values.image }}`),
/// which no registry can look up.
inline bool TemplatedImage(const std::string& reference, const std::string& file) {
  return Templated("image", reference, file);
}

/// The suffix of the digest source's identifier.
inline constexpr std::string_view kDigestSuffix = "-digest";

/// `actions` with one entry keyed by the action id, titled `title` (a
/// template text), only when there is an action id.
std::string ActionsTemplate(std::string_view title);
/// The `username`, `password` and `token` of a spec (6 blanks in) from the
/// fields <prefix>Username, <prefix>Password and <prefix>Token
/// (TemplateData::Credentials), each only when not empty.
std::string CredentialsTemplate(const std::string& prefix);
/// `sources` of a shape.
std::string ImageSourcesTemplate(Shape shape);
/// The key of the mirror check, a template text.
inline constexpr std::string_view kMirrorConditionKey = R"("{{ .SourceIDKey }}-mirror")";
/// `conditions` with the mirror check keyed `key`, only when there is a
/// mirror; `what` names the image in its name ("Docker image", "container image").
std::string MirrorConditionTemplate(std::string_view what, std::string_view key = kMirrorConditionKey);
/// The same check as one more entry of a template's own `conditions`.
std::string MirrorConditionEntry(std::string_view what, std::string_view key);
/// The identifier (a template text) of the source a shape's target reads,
/// for a single-quoted value.
std::string TargetSourceTemplate(Shape shape);
/// The whole template of an image that a `yaml` target writes at
/// `TargetKey` behind `TargetPrefix`: `crawler` in the manifest's name
/// ("deps(<crawler>): ..."), `image` naming the image in the titles
/// ("Docker image"), `mirror` in the mirror check ("container image").
std::string PrefixedImageTemplate(Shape shape, std::string_view crawler, std::string_view image,
                                  std::string_view mirror);

}  // namespace korvatine::plugins::autodiscovery::common
