// Crawled values in generated image manifests: whatever a crawled name or
// reference holds, the manifest keeps the stored template's structure, and
// each value place reads back the value once the run-time rendering is done.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/template/template.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/plugins/autodiscovery/common/image.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace {

using namespace korvatine;
using namespace korvatine::plugins::autodiscovery::common;

const plugins::utils::crawler::ManifestTemplate& manifest() {
  static const plugins::utils::crawler::ManifestTemplate t(
      "name: 'bump \"{{ .ImageName }}\"'" + ActionsTemplate("to {{ \"{{\" }} source {{ .SourceIDRef }} {{ \"}}\" }}") +
      ImageSourcesTemplate(Shape::TagAndDigest) + MirrorConditionTemplate("Docker image") +
      "targets:\n  \"{{ .TargetIDKey }}\":\n    kind: 'yaml'\n{{- if .ScmID }}\n    scmid: '{{ .ScmID }}'\n{{- end }}\n"
      "    spec:\n      file: '{{ .TargetFile }}'\n      key: '{{ .TargetKey }}'\n"
      "    sourceid: '" + TargetSourceTemplate(Shape::TagAndDigest) + "'\n");
  return t;
}

// The text a value of the generated manifest stands for.
std::string rendered(const std::string& text) {
  tmpl::Template t("cfg");
  if (!t.parse(text)) std::abort();
  auto out = t.execute(tmpl::Val::data(Value::object()));
  if (!out) std::abort();
  return *out;
}

// Folding drops blanks next to a line break, and reads "\r", NEL, LS and PS
// as breaks that a quoted scalar cannot keep as they stand.
bool foldsExactly(const std::string& v) {
  for (const char* other : {"\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"})
    if (v.find(other) != std::string::npos) return false;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\r') return false;
    if (v[i] == '\n' && ((i > 0 && (v[i - 1] == ' ' || v[i - 1] == '\t')) ||
                         (i + 1 < v.size() && (v[i + 1] == ' ' || v[i + 1] == '\t'))))
      return false;
  }
  return v.empty() || (v.front() != '\n' && v.back() != '\n' && v.front() != ' ' && v.back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string v(reinterpret_cast<const char*>(data), size);
  Image image;
  image.ImageName = v;
  image.SourceImageName = v + "/up";
  image.ImageTag = v;
  image.TagFilter = v;
  image.VersionFilterKind = "semver";
  image.VersionFilterPattern = v;
  image.Registry = {v, v, v};
  image.Mirror = {v, v, v};
  image.MirrorCondition = true;
  Crawl crawl;
  crawl.digest = true;
  crawl.actionID = "pr";
  crawl.scmID = "git";
  TemplateData d;
  FillImageData(d, image, v, v, v, crawl);
  d.Text("TargetKey", "$.services" + KeySegment(v) + ".image");
  auto out = manifest().Render(d.value());
  if (!out) std::abort();
  auto doc = korvatine::yaml::Decode(*out);
  if (!doc) return 0;  // bytes YAML cannot hold: control characters, invalid UTF-8
  if (!doc->is_object() || doc->size() != 5) std::abort();
  const Value& sources = (*doc)["sources"];
  if (!sources.is_object() || sources.size() != 2 || !sources.contains(v) || !sources.contains(v + "-digest"))
    std::abort();
  const Value& targets = (*doc)["targets"];
  if (!targets.is_object() || targets.size() != 1 || !targets.contains(v)) std::abort();
  if (!(*doc)["conditions"].contains(v + "-mirror")) std::abort();
  // An empty credential is left out, so an empty value has no password to read back.
  if (!v.empty() && foldsExactly(v)) {
    if (rendered(sources.at(v).at("spec").at("password").get<std::string>()) != v) std::abort();
    if (rendered(targets.at(v).at("spec").at("file").get<std::string>()) != v) std::abort();
    if (rendered(targets.at(v).at("sourceid").get<std::string>()) != v + "-digest") std::abort();
  }
  return 0;
}
