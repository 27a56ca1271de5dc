/*
 * Finds the base images named in Ko files and turns them into update manifests. DiscoverManifests
 * hands over to discoverContainerManifests, which searches for files, decodes each with
 * getKoManifestData and calls generateContainerManifest for the overrides and then for the default
 * image. The shared containerimage code builds the manifest from the texts in templates and a key
 * that tells where in the file the image stands. A file or image that fails is logged and passed
 * over, while a failed search ends the crawl with its error.
 */
#include "pkg/plugins/autodiscovery/ko/ko.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"

namespace korvatine::plugins::autodiscovery::ko {

namespace log = ::korvatine::core::log;

namespace {

// The quoted braces render to plain ones, so the source expressions are left in the manifest for
// the pipeline. The digest title has no such expression: it names the tag in use.
const containerimage::Templates& templates() {
  const std::string digestTitle = R"(deps: bump container image digest for "{{ .ImageName }}:{{ .ImageTag }}")";
  static const containerimage::Templates t(containerimage::Texts{
      .actionTitle = {
          R"(deps: bump container image {{ .ImageNameQuoted }} to {{ "{{" }} source {{ .ImageNameRef }} {{ "}}" }})",
          R"(deps: bump container image digest for "{{ .ImageName }}:{{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }}")",
          digestTitle,
      },
      .targetName = {
          R"(deps: bump container image "{{ .ImageName }}" to {{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }})",
          digestTitle,
          digestTitle,
      },
  });
  return t;
}

}  // namespace

// The yaml spellings are repeated in the keys that discoverContainerManifests builds, so the two
// must change together.
const record::Fields<koSpec>& koSpec::fields() {
  using record::field;
  using R = koSpec;
  static const record::Fields<R> f{field("DefaultBaseImage", &R::DefaultBaseImage).yaml("defaultBaseImage"),
                                   field("BaseImageOverrides", &R::BaseImageOverrides).yaml("baseImageOverrides")};
  return f;
}

Result<koSpec> getKoManifestData(const std::string& path) {
  const std::string dir = fs::Dir(path);
  log::Debugf("Ko file %q found in %q", fs::Base(dir), dir);
  auto content = core::pipeline::autodiscovery::fswalk::ReadFile(path);
  if (!content) return fail(content.error());
  auto docs = yaml::Parse(*content);
  if (!docs) return fail(errorf("parsing yaml file %q: %w", path, docs.error()));
  // A file without documents is not an error; it gives a koSpec without images, for which the
  // caller does nothing. Of several documents only the first is used.
  if (docs->empty()) return koSpec{};
  auto ko = containerimage::DecodeDocument<koSpec>(docs->front());
  if (!ko) return fail(errorf("parsing yaml file %q: %w", path, ko.error()));
  // A document that decodes to no value is treated like an empty file.
  return ko->value_or(koSpec{});
}

Result<std::unique_ptr<Ko>> Ko::New(const Value& options, const std::string& rootDir, const std::string& scmID,
                                    const std::string& actionID) {
  auto spec = common::DecodeSpec<Spec>(options);
  if (!spec) return fail(spec.error());
  auto crawl = common::NewCrawl(spec->options(), rootDir, scmID, actionID, {.digest = true, .filematch = DefaultKoFiles});
  if (!crawl) return fail(crawl.error());
  std::unique_ptr<Ko> k(new Ko());
  k->spec_ = std::move(*spec);
  k->crawl_ = std::move(*crawl);
  return k;
}

core::pipeline::autodiscovery::Readers Ko::Reads() const { return {common::ReaderOf(crawl_, crawl_.filematch)}; }

Result<std::vector<std::string>> Ko::DiscoverManifests() {
  log::Heading("Ko");
  return discoverContainerManifests();
}

void Ko::generateContainerManifest(const std::string& key, const std::string& image, const common::FileAt& at,
                                   std::vector<std::string>& out) const {
  // There are three outcomes: an error is logged, an empty result is dropped without a message
  // here, and a manifest is appended. One image that fails does not stop those after it.
  auto m = containerimage::Generate({&crawl_, &spec_, &templates()}, {.key = key, .image = image, .at = &at});
  if (!m) log::Debugf("%s", m.error().message());
  else if (*m) out.push_back(std::move(**m));
}

Result<std::vector<std::string>> Ko::discoverContainerManifests() const {
  if (crawl_.empty()) return std::vector<std::string>{};
  auto files = common::FindFiles(crawl_.searchDir, crawl_.filematch, "Ko file(s)");
  if (!files) return fail(files.error());
  for (const auto& file : *files) log::Debugf("    * %q", fs::Base(fs::Dir(file)));
  return common::VisitFiles(crawl_.rootDir, *files, [&](const common::FileAt& at, auto& manifests) {
    auto ko = getKoManifestData(at.path);
    if (!ko) {
      log::Debugf("%s", ko.error().message());
      return;
    }
    // An import path holds dots, as in example.com/app, which would read as steps of the YAML
    // path. QuotedKey keeps the path a single step.
    for (const auto& [importPath, image] : ko->BaseImageOverrides)
      generateContainerManifest("$.baseImageOverrides" + containerimage::QuotedKey(importPath), image, at, manifests);
    // Without this test a file that sets only overrides would ask for a manifest with an empty
    // image name.
    if (!ko->DefaultBaseImage.empty())
      generateContainerManifest("$.defaultBaseImage", ko->DefaultBaseImage, at, manifests);
  });
}

}  // namespace korvatine::plugins::autodiscovery::ko
