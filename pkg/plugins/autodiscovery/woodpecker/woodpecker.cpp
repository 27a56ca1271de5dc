#include "pkg/plugins/autodiscovery/woodpecker/woodpecker.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/glob/glob.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"
#include "pkg/plugins/utils/fswalk/fswalk.hpp"

namespace korvatine::plugins::autodiscovery::woodpecker {

namespace log = ::korvatine::core::log;
using common::Shape;

namespace {

const utils::crawler::ManifestTemplate& parsedTemplate(Shape shape) {
  auto make = [](Shape s) {
    const bool digestOnly = s == Shape::Digest;
    std::string t = s == Shape::Tag ? R"(name: 'deps(woodpecker): bump "{{ .ImageName }}" tag')"
                    : digestOnly    ? R"(name: 'deps(woodpecker): bump image "{{ .ImageName }}" digest')"
                                    : R"(name: 'deps(woodpecker): bump "{{ .ImageName }}" digest')";
    const std::string follow =
        R"(deps: update Woodpecker image "{{ .ImageName }}" to "{{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }}")";
    t += common::ActionsTemplate(digestOnly ? R"(deps: update Woodpecker image "{{ .ImageName }}:{{ .ImageTag }}" digest)"
                                            : follow);
    t += common::ImageSourcesTemplate(s);
    t += common::MirrorConditionTemplate("image");
    t += R"(targets:
  "{{ .TargetIDKey }}":
    name: ')" +
         (digestOnly ? std::string(R"(deps: bump Woodpecker image "{{ .ImageName }}:{{ .ImageTag }}" digest)") : follow) +
         R"('
    kind: 'yaml'
{{- if .ScmID }}
    scmid: '{{ .ScmID }}'
{{- end }}
    spec:
      file: '{{ .TargetFile }}'
      key: '{{ .TargetKey }}'
    sourceid: ')" + common::TargetSourceTemplate(s) +
         R"('
    transformers:
      - addprefix: '{{ .TargetPrefix }}'
)";
    return t;
  };
  static const utils::crawler::ManifestTemplate tag(make(Shape::Tag));
  static const utils::crawler::ManifestTemplate both(make(Shape::TagAndDigest));
  static const utils::crawler::ManifestTemplate digest(make(Shape::Digest));
  return shape == Shape::Tag ? tag : shape == Shape::TagAndDigest ? both : digest;
}

// A scalar of the workflow as text: YAML typing of plain scalars aside.
Result<std::string> scalarText(const Value& v, const std::string& pointer,
                               const std::map<std::string, std::string>& texts, const std::string& where) {
  if (v.is_null()) return std::string();
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() || v.is_array()) return fail(format("%s: a text was expected", where));
  if (auto it = texts.find(pointer); it != texts.end()) return it->second;
  return v.dump();
}

// The `name` and `image` of the entries of a list (`steps`, `services`).
Result<std::vector<Step>> namedEntries(const Value& root, const std::string& key,
                                       const std::map<std::string, std::string>& texts) {
  std::vector<Step> out;
  if (!root.contains(key) || root[key].is_null()) return out;
  const Value& list = root[key];
  if (!list.is_array()) return fail(format("%s: a list was expected", key));
  for (size_t i = 0; i < list.size(); ++i) {
    const Value& e = list[i];
    const std::string where = format("%s[%d]", key, i);
    if (!e.is_null() && !e.is_object()) return fail(format("%s: a mapping was expected", where));
    Step s;
    if (e.is_object()) {
      for (auto [k, field] : {std::pair{"name", &s.Name}, std::pair{"image", &s.Image}}) {
        if (!e.contains(k)) continue;
        auto t = scalarText(e[k], format("/%s/%d/%s", key, i, k), texts, where + "." + k);
        if (!t) return fail(t.error());
        *field = *t;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using record::field;
  using R = MatchingRule;
  static const record::Fields<R> f{
      field("Path", &R::Path).doc("glob matched against the workflow file's path relative to the root").omitEmpty(),
      field("Images", &R::Images).doc("prefixes of the image reference as written").omitEmpty(),
  };
  return f;
}

Status MatchingRules::Validate() const {
  for (size_t i = 0; i < size(); ++i) {
    const auto& r = (*this)[i];
    if (r.Path.empty() && r.Images.empty())
      return fail(format("rule %d has no valid fields (path or images must be specified)", i + 1));
  }
  return {};
}

bool MatchingRules::isMatchingRule(const std::string& rootDir, const std::string& relPath,
                                   const std::string& image) const {
  for (const auto& rule : *this) {
    // A rule that sets no criterion is passed over.
    if (rule.Path.empty() && rule.Images.empty()) continue;
    common::RuleCheck check;
    if (!rule.Path.empty()) check.add(common::MatchPath(rootDir, relPath, rule.Path));
    if (!rule.Images.empty()) check.add(common::MatchPrefix("image", image, rule.Images));
    if (check.matches()) return true;
  }
  return false;
}

Result<std::unique_ptr<Woodpecker>> Woodpecker::New(const Value& options, const std::string& rootDir,
                                                    const std::string& scmID, const std::string& actionID) {
  auto settled = common::DecodeAndSettle<Spec>(options, rootDir, scmID, actionID,
                                               {.digest = true, .filematch = DefaultFilePatterns});
  if (!settled) return fail(settled.error());
  std::unique_ptr<Woodpecker> w(new Woodpecker());
  w->spec_ = std::move(settled->first);
  w->crawl_ = std::move(settled->second);
  return w;
}

Result<std::vector<std::string>> Woodpecker::DiscoverManifests() {
  log::Heading("Woodpecker");
  return discoverWorkflowImageManifests();
}

Result<bool> matchWorkflowPattern(const std::string& pattern, const std::string& relPath) {
  auto whole = glob::Match(pattern, relPath);
  if (!whole) return fail(whole.error());
  if (*whole) return true;
  auto base = glob::Match(pattern, fs::Base(relPath));
  if (!base) return fail(base.error());
  if (*base) return true;
  size_t at = pattern.find("**");
  if (at == std::string::npos || pattern.find("**", at + 2) != std::string::npos) return false;
  const std::string before = pattern.substr(0, at);
  std::string after = pattern.substr(at + 2);
  if (after.starts_with("/")) after.erase(0, 1);
  if (!relPath.starts_with(before)) return false;
  // Any depth below the part before "**": some ending of the rest matches.
  for (size_t i = before.size(); i <= relPath.size(); ++i) {
    auto m = glob::Match(after, std::string_view(relPath).substr(i));
    if (!m) return fail(m.error());
    if (*m) return true;
  }
  return false;
}

Result<std::vector<std::string>> searchWorkflowFiles(const std::string& directory,
                                                     const std::vector<std::string>& patterns) {
  log::Debugf("Looking for Woodpecker workflow file(s) in %q", directory);
  std::vector<std::string> found;
  auto visit = [&](const std::string& path, const fs::DirEntry* entry, const Error&) -> Status {
    if (entry == nullptr || entry->IsDir()) return {};
    auto rel = fs::Rel(directory, path);
    if (!rel) {
      log::Errorf("%s", rel.error().message());
      return {};
    }
    for (const auto& p : patterns) {
      auto m = matchWorkflowPattern(p, *rel);
      if (!m) {
        log::Errorf("%s", m.error().message());
        continue;
      }
      if (*m) {
        // The walk visits each file once, so the first match lists it once.
        found.push_back(path);
        break;
      }
    }
    return {};
  };
  if (auto st = utils::fswalk::WalkDir(directory, visit); !st) return fail(st.error());
  log::Debugf("%d potential Woodpecker workflow file(s) found", found.size());
  return found;
}

Result<Workflow> parseWorkflow(std::string_view text) {
  Workflow w;
  auto docs = yaml::Parse(text);
  if (!docs) return fail(docs.error());
  if (docs->empty()) return w;
  std::map<std::string, std::string> texts;
  auto root = yaml::ToValue(docs->front().root, texts);
  if (!root) return fail(root.error());
  if (root->is_null()) return w;
  if (!root->is_object()) return fail("the workflow is not a mapping");

  auto steps = namedEntries(*root, "steps", texts);
  if (!steps) return fail(steps.error());
  w.Steps = std::move(*steps);
  auto services = namedEntries(*root, "services", texts);
  if (!services) return fail(services.error());
  for (auto& s : *services) w.Services.push_back(Service{std::move(s.Name), std::move(s.Image)});

  if (root->contains("pipeline") && !(*root)["pipeline"].is_null()) {
    const Value& pipeline = (*root)["pipeline"];
    if (!pipeline.is_object()) return fail("pipeline: a mapping was expected");
    for (auto it = pipeline.begin(); it != pipeline.end(); ++it) {
      const Value& e = it.value();
      const std::string where = format("pipeline.%s", it.key());
      if (!e.is_null() && !e.is_object()) return fail(format("%s: a mapping was expected", where));
      PipelineStep step;
      if (e.is_object() && e.contains("image")) {
        const std::string pointer = (Value::json_pointer("/pipeline") / it.key() / "image").to_string();
        auto t = scalarText(e["image"], pointer, texts, where + ".image");
        if (!t) return fail(t.error());
        step.Image = *t;
      }
      w.Pipeline[it.key()] = std::move(step);
    }
  }
  return w;
}

Result<Workflow> loadWorkflow(const std::string& path) {
  auto content = fs::ReadFile(path);
  if (!content) return fail(content.error());
  return parseWorkflow(*content);
}

std::vector<imageInfo> getImagesFromWorkflow(const Workflow& workflow) {
  std::vector<imageInfo> out;
  for (size_t i = 0; i < workflow.Steps.size(); ++i) {
    const auto& s = workflow.Steps[i];
    if (s.Image.empty()) continue;
    out.push_back({s.Name.empty() ? format("step-%d", i) : s.Name, s.Image, format("$.steps[%d].image", i)});
  }
  for (const auto& [name, step] : workflow.Pipeline) {
    if (step.Image.empty()) continue;
    // A name holding ".", "[" or a blank is one quoted key step.
    out.push_back({name, step.Image, "$.pipeline" + common::KeySegment(name) + ".image"});
  }
  for (size_t j = 0; j < workflow.Services.size(); ++j) {
    const auto& s = workflow.Services[j];
    if (s.Image.empty()) continue;
    out.push_back({"service-" + (s.Name.empty() ? format("service-%d", j) : s.Name), s.Image,
                   format("$.services[%d].image", j)});
  }
  return out;
}

Result<std::vector<std::string>> Woodpecker::discoverWorkflowImageManifests() const {
  std::vector<std::string> manifests;
  auto files = searchWorkflowFiles(crawl_.searchDir, crawl_.filematch);
  if (!files) return fail(files.error());
  for (const auto& file : *files) {
    log::Debugf("parsing file %q", file);
    auto at = crawl_.Locate(file);
    if (!at) {
      log::Debugf("%s", at.error().message());
      continue;
    }
    auto workflow = loadWorkflow(file);
    if (!workflow) {
      log::Debugf("loading Woodpecker workflow from %q: %s", file, workflow.error().message());
      continue;
    }
    for (const auto& image : getImagesFromWorkflow(*workflow))
      if (auto m = imageManifest(*at, image)) manifests.push_back(std::move(*m));
  }
  return manifests;
}

std::optional<std::string> Woodpecker::imageManifest(const common::FileAt& at, const imageInfo& image) const {
  auto ref = resources::dockerimage::ParseOCIReferenceInfo(image.Image);
  if (!ref.Digest.empty() && ref.Tag.empty()) {
    log::Debugf("docker digest without specified tag is not supported at the moment for %q", image.Image);
    return std::nullopt;
  }
  auto matches = [&](const MatchingRules& rules) {
    return rules.isMatchingRule(crawl_.rootDir, at.relPath, image.Image);
  };
  if (!common::Keep(spec_.Ignore, spec_.Only, matches,
                    "Ignoring Woodpecker workflow file %q from %q, as matching ignore rule(s)\n",
                    "Ignoring Woodpecker workflow file %q from %q, as not matching only rule(s)\n", at))
    return std::nullopt;

  auto resolved = common::ResolveImage(ref.Name, ref.Tag, {&crawl_, &spec_.Auths, &spec_.RegistryMappings});
  if (!resolved) {
    log::Infof("No source spec detected");
    return std::nullopt;
  }
  common::TemplateData data;
  common::FillImageData(data, *resolved, image.Name, image.Name, crawl_.TargetFile(at.relPath), crawl_);
  data.Text("TargetKey", image.Key).Text("TargetPrefix", ref.Name + ":");
  auto out = parsedTemplate(resolved->shape).Render(data.value());
  if (!out) {
    log::Debugf("%s", out.error().message());
    return std::nullopt;
  }
  return std::move(*out);
}

}  // namespace korvatine::plugins::autodiscovery::woodpecker
