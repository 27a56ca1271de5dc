#pragma once
// What the crawlers of container images in YAML files (Kubernetes and Prow
// manifests, ko files) share beyond the common conventions: their options
// (with the `files` key), rules by path and exact image name, the typed
// reading of YAML documents into records, and the making of one manifest
// whose `yaml` target writes an image back at a key path.
//
//   auto spec = common::DecodeSpec<containerimage::Spec>(options);
//   containerimage::Texts texts{...};              // titles of the crawler
//   static const containerimage::Templates t(texts);
//   auto m = containerimage::Generate({&crawl, &spec, &t}, item);

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/plugins/autodiscovery/common/image.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::containerimage {

/// One `ignore` or `only` rule.
struct MatchingRule {
  /// Glob over the file's path relative to the root.
  std::string Path;
  /// Image names without tag or digest, compared exactly.
  std::vector<std::string> Images;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  bool isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& image) const;
};

/// The options of these crawlers.
struct Spec : common::SpecBase<MatchingRules> {
  std::map<std::string, utils::docker::InlineKeyChain> Auths;
  utils::docker::RegistryMappings RegistryMappings;
  /// Unset: true.
  std::optional<bool> Digest;
  /// Base-name patterns; empty: the crawler's default list.
  std::vector<std::string> Files;

  common::Options options() const;
  static const record::Fields<Spec>& fields();
};

/// A document (its Value and the texts ToValue noted) decoded into R as a YAML document decoded straight into a
/// typed record: keys as written, scalars taken as text by text fields, a
/// value of another shape (a mapping where a list is expected) an error.
/// None for an empty document.
template <class R>
Result<std::optional<R>> DecodeDocumentValue(const Result<Value>& v, const std::map<std::string, std::string>& texts) {
  if (!v) return fail(v.error());
  if (v->is_null()) return std::optional<R>();
  auto r = record::decodeAs<R>(*v, {.exactKeys = true, .scalarsToText = true, .scalarTexts = &texts});
  if (!r) return fail(r.error());
  return std::optional<R>(std::move(*r));
}

/// DecodeDocumentValue of the document's Value.
template <class R>
Result<std::optional<R>> DecodeDocument(const yaml::Document& doc) {
  std::map<std::string, std::string> texts;
  auto v = yaml::ToValue(doc.root, texts);
  return DecodeDocumentValue<R>(v, texts);
}

/// Every document of `text`, the text of `path`, decoded into R
/// (DecodeDocument), by position from 0. An empty document uses up its
/// position and is left out. The first error fails the whole stream.
template <class R>
Result<std::map<size_t, R>> DecodeDocuments(const std::string& path, std::string_view text) {
  auto stream = core::pipeline::autodiscovery::fswalk::ParseYAML(path, text);
  const auto& docs = stream->docs();
  if (!docs) return fail(docs.error());
  std::map<size_t, R> out;
  for (size_t i = 0; i < docs->size(); ++i) {
    const auto& dv = stream->value(i);
    auto r = DecodeDocumentValue<R>(dv.value, dv.texts);
    if (!r) return fail(errorf("document %d: %w", i, r.error()));
    if (*r) out.emplace(i, std::move(**r));
  }
  return out;
}

/// The texts of a crawler's manifests that differ between crawlers, as
/// template texts for single-quoted values, by shape (Tag, TagAndDigest,
/// Digest). Besides the fields of common::FillImageData they may use
/// ManifestName, ImageNameQuoted (the image name in Go's %q form), TargetKey,
/// TargetPrefix and TargetYamlDocument.
struct Texts {
  std::array<std::string, 3> actionTitle;
  std::array<std::string, 3> targetName;
  /// The target names its document (`documentindex`).
  bool documentIndex = false;
};

/// A crawler's three manifest templates, parsed once.
class Templates {
 public:
  explicit Templates(const Texts& texts);
  const utils::crawler::ManifestTemplate& of(common::Shape shape) const;
  /// The stored text of a shape.
  static std::string Text(const Texts& texts, common::Shape shape);

 private:
  utils::crawler::ManifestTemplate tag_, both_, digest_;
};

/// What Generate reads of a crawler.
struct Crawler {
  const common::Crawl* crawl = nullptr;
  const Spec* spec = nullptr;
  const Templates* templates = nullptr;
};

/// The always-quoted key step of a mapping key: ".'org/repo'".
std::string QuotedKey(const std::string& key);

/// One image found in a file.
struct Item {
  /// The key path of the image in its document.
  std::string key;
  /// The source and target identifier, named in `ManifestName`; empty: the image name.
  std::string id;
  /// The `image` text as found.
  std::string image;
  const common::FileAt* at = nullptr;
  /// Follows the identifier in `ManifestName` ("deps: bump container image %q%s").
  std::string nameSuffix;
  /// The document's position, for targets that name it.
  size_t document = 0;
};

/// The manifest of one image: none when the image is empty, dropped by the
/// rules or without a source spec while digests are off; an error for a
/// digest without tag and a failed rendering.
Result<std::optional<std::string>> Generate(const Crawler& crawler, const Item& item);

}  // namespace korvatine::plugins::autodiscovery::containerimage
