#include "pkg/plugins/autodiscovery/woodpecker/woodpecker.hpp"

#include <optional>
#include <unordered_map>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/glob/glob.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/fswalk.hpp"
#include "pkg/plugins/autodiscovery/containerimage/containerimage.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::woodpecker {

namespace log = ::korvatine::core::log;
using common::Shape;

namespace {

const utils::crawler::ManifestTemplate& parsedTemplate(Shape shape) {
  static const common::ShapeTemplates templates(
      [](Shape s) { return common::PrefixedImageTemplate(s, "woodpecker", "Woodpecker image", "image"); });
  return templates[shape];
}

}  // namespace

const record::Fields<Step>& Step::fields() {
  using record::field;
  static const record::Fields<Step> f{field("Name", &Step::Name), field("Image", &Step::Image)};
  return f;
}

const record::Fields<PipelineStep>& PipelineStep::fields() {
  using record::field;
  static const record::Fields<PipelineStep> f{field("Image", &PipelineStep::Image)};
  return f;
}

const record::Fields<Service>& Service::fields() {
  using record::field;
  static const record::Fields<Service> f{field("Name", &Service::Name), field("Image", &Service::Image)};
  return f;
}

const record::Fields<Workflow>& Workflow::fields() {
  using record::field;
  using W = Workflow;
  static const record::Fields<W> f{field("Steps", &W::Steps), field("Pipeline", &W::Pipeline),
                                   field("Services", &W::Services)};
  return f;
}

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using record::field;
  using R = MatchingRule;
  static const record::Fields<R> f = common::RuleFields<R>(
      "the workflow file's path relative to the root",
      {
          field("Images", &R::Images).doc("prefixes of the image reference as written").omitEmpty(),
      });
  return f;
}

Status MatchingRules::Validate() const {
  return common::RequireFields(*this, "path or images", [](const auto& r) {
    return r.Path.empty() && r.Images.empty();
  });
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

// Its patterns name folders: what lies in or is named after ".woodpecker".
core::pipeline::autodiscovery::Readers Woodpecker::Reads() const {
  core::pipeline::autodiscovery::Reader r;
  if (!crawl_.empty())
    r.wants = [dir = crawl_.searchDir](const std::string& path) {
      return path.starts_with(dir) && path.find("/.woodpecker") != std::string::npos;
    };
  return {r};
}

Result<std::vector<std::string>> Woodpecker::DiscoverManifests() {
  log::Heading("Woodpecker");
  return discoverWorkflowImageManifests();
}

namespace {
// matchWorkflowPattern, with the verdict on the base name given when known
// (a malformed pattern fails on the whole path before it is asked).
Result<bool> matchPattern(const std::string& pattern, const std::string& relPath, const bool* baseMatches) {
  auto whole = glob::Match(pattern, relPath);
  if (!whole) return fail(whole.error());
  if (*whole) return true;
  if (baseMatches) {
    if (*baseMatches) return true;
  } else {
    auto base = glob::Match(pattern, fs::Base(relPath));
    if (!base) return fail(base.error());
    if (*base) return true;
  }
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
}  // namespace

Result<bool> matchWorkflowPattern(const std::string& pattern, const std::string& relPath) {
  return matchPattern(pattern, relPath, nullptr);
}

Result<std::vector<std::string>> searchWorkflowFiles(const std::string& directory,
                                                     const std::vector<std::string>& patterns) {
  log::Debugf("Looking for Woodpecker workflow file(s) in %q", directory);
  std::vector<std::string> found;
  // Base names repeat across a tree: each is matched against the patterns once.
  std::unordered_map<std::string, std::vector<char>> baseMatches;
  // A path that does not begin with the plain text a well-formed pattern
  // begins with can match it by its base name only.
  std::vector<std::optional<std::string>> leads;
  for (const auto& p : patterns) {
    if (glob::Match(p, "")) leads.emplace_back(p.substr(0, p.find_first_of("*?[\\")));
    else leads.emplace_back();
  }
  auto visit = [&](const std::string& path, const fs::DirEntry* entry, const Error&) -> Status {
    if (entry == nullptr || entry->IsDir()) return {};
    auto rel = fs::Rel(directory, path);
    if (!rel) {
      log::Errorf("%s", rel.error().message());
      return {};
    }
    auto [known, fresh] = baseMatches.try_emplace(fs::Base(*rel));
    if (fresh) {
      for (const auto& p : patterns) {
        auto m = glob::Match(p, known->first);
        known->second.push_back(m && *m);
      }
    }
    for (size_t k = 0; k < patterns.size(); ++k) {
      const auto& p = patterns[k];
      const bool baseMatched = known->second[k];
      Result<bool> m = baseMatched;
      if (!leads[k] || rel->starts_with(*leads[k])) m = matchPattern(p, *rel, &baseMatched);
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
  if (auto st = core::pipeline::autodiscovery::fswalk::WalkDir(directory, visit); !st) return fail(st.error());
  log::Debugf("%d potential Woodpecker workflow file(s) found", found.size());
  return found;
}

Result<Workflow> parseWorkflow(std::string_view text) {
  auto docs = yaml::Parse(text);
  if (!docs) return fail(docs.error());
  if (docs->empty()) return Workflow{};
  auto w = containerimage::DecodeDocument<Workflow>(docs->front());
  if (!w) return fail(w.error());
  return w->value_or(Workflow{});
}

Result<Workflow> loadWorkflow(const std::string& path) {
  auto content = core::pipeline::autodiscovery::fswalk::ReadFile(path);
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
  auto files = searchWorkflowFiles(crawl_.searchDir, crawl_.filematch);
  if (!files) return fail(files.error());
  return common::VisitFiles(crawl_.rootDir, *files, [&](const common::FileAt& at, auto& manifests) {
    auto workflow = loadWorkflow(at.path);
    if (!workflow) {
      log::Debugf("loading Woodpecker workflow from %q: %s", at.path, workflow.error().message());
      return;
    }
    for (const auto& image : getImagesFromWorkflow(*workflow))
      if (auto m = imageManifest(at, image)) manifests.push_back(std::move(*m));
  });
}

std::optional<std::string> Woodpecker::imageManifest(const common::FileAt& at, const imageInfo& image) const {
  // The step names the pipeline's resources: ids are never rendered.
  if (common::TemplatedImage(image.Image, at.relPath) || common::Templated("step", image.Name, at.relPath))
    return std::nullopt;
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

  auto resolved = common::ResolveImageOrLog(ref.Name, ref.Tag, {&crawl_, &spec_.Auths, &spec_.RegistryMappings});
  if (!resolved) return std::nullopt;
  common::TemplateData data;
  common::FillImageData(data, *resolved, image.Name, image.Name, crawl_.TargetFile(at.relPath), crawl_);
  data.Text("TargetKey", image.Key).Text("TargetPrefix", ref.Name + ":");
  return common::RenderLogged(parsedTemplate(resolved->shape), data);
}

}  // namespace korvatine::plugins::autodiscovery::woodpecker
