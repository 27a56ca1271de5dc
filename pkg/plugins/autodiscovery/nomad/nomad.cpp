/*
 * Finds container images in Nomad job files and renders an update manifest for each one that can
 * be written back. The crawl passes files to getNomadDockerSpecFromFile, which leads to a walk
 * over job, group, task and config blocks that puts variable defaults into the image text.
 * taskManifest then filters each result, resolves its image and fills the template for that
 * image's shape. The path recorded during the walk says whether the job or a variable default is
 * rewritten, and nomadTargetPrefix uses it to find what must precede the new value.
 */
#include "pkg/plugins/autodiscovery/nomad/nomad.hpp"

#include <map>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/hcl/hcl.hpp"
#include "lib/regexp/regexp.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::nomad {

namespace log = ::korvatine::core::log;
using common::Shape;

namespace {

// `${ var.tag }` matches with or without the inner blanks and captures `tag`. References that
// don't start with `var.` don't match.
const regexp::Regexp& variablePattern() {
  static const auto re = regexp::Regexp::MustCompile(R"(\$\{\s*var\.(\w+)\s*})");
  return re;
}

// Blanks and double quotes off both ends.
std::string trimQuotes(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '"')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '"')) --e;
  return std::string(s.substr(b, e - b));
}

// One step of an HCL path: dots and backslashes of a label taken literally.
std::string step(std::string_view label) {
  std::string out;
  for (char c : label) {
    // Paths separate their steps with dots, so a task labelled `web.v1` becomes `web\.v1`;
    // unescaped it would read as two steps.
    if (c == '.' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The expression isn't evaluated: its source text is taken and stripped of outer quotes, so
// interpolations stay in it as written. A missing attribute gives an empty string.
std::string attributeText(const hcl::File& file, const hcl::Body& body, std::string_view name) {
  const hcl::Attribute* a = hcl::FindAttribute(body, name);
  return a ? trimQuotes(file.ExpressionText(*a)) : std::string();
}

bool containerDriver(const std::string& driver) {
  return driver == "docker" || driver == "podman" || driver == "containerd-driver";
}

// A block that names nothing cannot take part in a path.
bool labelled(const hcl::Block& block, const std::string& path) {
  // Callers read labels[0] right after this check, so it has to come first.
  if (!block.labels.empty()) return true;
  log::Debugf("%s block without label in %q passed over", block.type, path);
  return false;
}

Result<std::string> interpolateVariableName(const std::string& image, const std::string& value) {
  auto match = variablePattern().FindString(image);
  if (match.empty()) return fail(format("no variable name found in %q", image));
  std::string out;
  size_t from = 0;
  // Only text identical to the first reference is replaced, so `nginx:${var.tag}` with 1.25 gives
  // `nginx:1.25`. The search resumes behind each hit in the original text, so a value that itself
  // contains the reference isn't expanded again.
  for (size_t at; (at = image.find(match, from)) != std::string::npos; from = at + match.size())
    out += image.substr(from, at - from) + value;
  return out + image.substr(from);
}

std::string manifestTemplate(Shape shape) {
  const std::string digestTitle = R"(deps(nomad): update Docker image digest for "{{ .ImageName }}:{{ .ImageTag }}")";
  // The quoted braces come out of the first rendering as plain `{{` and `}}`, which leaves a
  // source expression in the manifest for a later rendering.
  const std::string update =
      R"(deps(nomad): update Docker image "{{ .ImageName }}" to "{{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }}")";
  std::string name, action, target;
  switch (shape) {
    case Shape::Digest:
      name = R"(deps(nomad): update Docker image digest for "{{ .ImageName }}" digest)";
      action = target = digestTitle;
      break;
    case Shape::Tag:
      name = R"(deps(nomad): bump "{{ .ImageName }}" tag)";
      action = R"(deps: update Nomad job task "{{ .ImageName }}" to "{{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }}")";
      target = update;
      break;
    case Shape::TagAndDigest:
      name = R"(deps(nomad): update Docker image digest "{{ .ImageName }}")";
      action = target = update;
      break;
  }
  // TargetPath and TargetPrefix are set by taskManifest, and an empty prefix drops the
  // transformers block. The raw strings are YAML, so their indentation is part of the result.
  return "name: '" + name + "'" + common::ActionsTemplate(action) + common::ImageSourcesTemplate(shape) +
         common::MirrorConditionTemplate("container image") + R"(targets:
  "{{ .TargetIDKey }}":
    name: ')" + target + R"('
    kind: 'hcl'
{{- if .ScmID }}
    scmid: '{{ .ScmID }}'
{{- end }}
    spec:
      file: '{{ .TargetFile }}'
      path: '{{ .TargetPath }}'
    sourceid: ')" + common::TargetSourceTemplate(shape) + R"('
{{- if .TargetPrefix }}
    transformers:
      - addprefix: '{{ .TargetPrefix }}'
{{- end }}
)";
}

const utils::crawler::ManifestTemplate& parsedTemplate(Shape shape) {
  static const common::ShapeTemplates templates(manifestTemplate);
  return templates[shape];
}

}  // namespace

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using record::field;
  using R = MatchingRule;
  static const record::Fields<R> f = common::RuleFields<R>(
      "the job file's path relative to the root",
      {
          field("Jobs", &R::Jobs).doc("job names, compared exactly").omitEmpty(),
          field("Images", &R::Images).doc("prefixes of the whole image reference").omitEmpty(),
      });
  return f;
}

Status MatchingRules::Validate() const {
  return common::RequireFields(*this, "path, jobs, or images", [](const auto& r) {
    return r.Path.empty() && r.Jobs.empty() && r.Images.empty();
  });
}

// Rules are alternatives: the first match settles it, and an empty list matches nothing. A
// criterion is checked only if both the rule and the task have a value for it, so an empty job
// name skips the Jobs check.
bool MatchingRules::isMatchingRule(const std::string& rootDir, const std::string& relPath, const std::string& job,
                                   const std::string& image) const {
  for (const auto& rule : *this) {
    common::RuleCheck check;
    if (!rule.Path.empty() && !relPath.empty()) check.add(common::MatchPath(rootDir, relPath, rule.Path));
    if (!rule.Jobs.empty() && !job.empty()) check.add(common::MatchEqual("service", job, rule.Jobs));
    if (!rule.Images.empty() && !image.empty()) check.add(common::MatchPrefix("image", image, rule.Images));
    if (check.matches()) return true;
  }
  return false;
}

// An image without a variable gives an empty name, not an error. Two `${` openers are an error
// whatever they refer to, because a spec records only one path to write to.
Result<std::string> getVariableName(const std::string& image) {
  size_t first = image.find("${");
  if (first != std::string::npos && image.find("${", first + 2) != std::string::npos)
    return fail(format("multiple variable detected in image value %q", image));
  auto match = variablePattern().FindStringSubmatch(image);
  return match.size() > 1 ? match[1] : std::string();
}

Result<std::vector<nomadDockerSpec>> getNomadDockerSpecFromFile(const std::string& path) {
  auto content = core::pipeline::autodiscovery::fswalk::ReadFile(path);
  if (!content) return fail(content.error());
  return getNomadDockerSpecFromText(*content, path);
}

Result<std::vector<nomadDockerSpec>> getNomadDockerSpecFromText(const std::string& content, const std::string& path) {
  auto file = hcl::Parse(content, path);
  if (!file) return fail(file.error());

  std::vector<nomadDockerSpec> out;
  // A job sees the variables declared above it.
  std::map<std::string, std::string> defaults;
  // An image that fails here is logged and left out while the rest of the file goes on. For
  // variable `tag` with default 1.25, `nginx:${var.tag}` yields Value `nginx:1.25`, VariableValue
  // `1.25` and Path `variable.tag.default`.
  auto add = [&](const std::string& image, const std::string& job, const std::string& group,
                 const std::string& task) {
    auto name = getVariableName(image);
    if (!name) {
      log::Warningf("%s", name.error().message());
      return;
    }
    nomadDockerSpec spec{.File = path, .Value = image, .GroupName = group, .TaskName = task, .JobName = job};
    std::string value;
    if (!name->empty())
      if (auto it = defaults.find(*name); it != defaults.end()) value = it->second;
    // The default is kept only when the image ends in the reference, since nomadTargetPrefix needs
    // a variable that holds the end of the image text.
    if (image.ends_with("}")) spec.VariableValue = value;
    if (!name->empty()) {
      auto interpolated = interpolateVariableName(image, value);
      if (!interpolated) {
        log::Warningf("%s", interpolated.error().message());
        return;
      }
      spec.Value = *interpolated;
      spec.Path = format("variable.%s.default", step(*name));
    } else {
      spec.Path = format("job.%s.group.%s.task.%s.config.image", step(job), step(group), step(task));
    }
    out.push_back(std::move(spec));
  };
  for (const auto& block : file->body.blocks) {
    if (block.type == "variable") {
      if (!labelled(block, path)) continue;
      if (!hcl::FindAttribute(block.body, "type") || !hcl::FindAttribute(block.body, "default")) continue;
      // Only string variables with a default are recorded. The type may be quoted or bare, as
      // attributeText strips quotes, and a repeated name takes the later default.
      if (attributeText(*file, block.body, "type") != "string") continue;
      defaults[block.labels[0]] = attributeText(*file, block.body, "default");
    } else if (block.type == "job") {
      if (!labelled(block, path)) continue;
      for (const auto& group : block.body.blocks) {
        if (group.type != "group" || !labelled(group, path)) continue;
        for (const auto& task : group.body.blocks) {
          if (task.type != "task" || !labelled(task, path)) continue;
          if (!containerDriver(attributeText(*file, task.body, "driver"))) continue;
          for (const auto& config : task.body.blocks) {
            if (config.type != "config" || !hcl::FindAttribute(config.body, "image")) continue;
            add(attributeText(*file, config.body, "image"), block.labels[0], group.labels[0], task.labels[0]);
          }
        }
      }
    }
  }
  return out;
}

// Returns the text to put before the new value, and whether the target can take it. A job path
// holds the whole image, so the prefix is `nginx:`. For `${var.image}` with default `nginx:1.25`
// the variable ends in 1.25 and the prefix is again `nginx:`; for `nginx:${var.tag}` it is empty.
std::pair<std::string, bool> nomadTargetPrefix(const std::string& imageName, const nomadDockerSpec& task) {
  if (task.Path.starts_with("job.")) return {imageName + ":", true};
  const std::string head = imageName + ":";
  if (task.Value.starts_with(head)) {
    std::string rest = task.Value.substr(head.size());
    // In `nginx:1.25-${var.os}` with default `alpine`, the rest is `1.25-alpine` but the variable
    // holds just `alpine`, so it can't take a whole tag and the result is false.
    if (task.VariableValue.ends_with(rest))
      return {task.VariableValue.substr(0, task.VariableValue.size() - rest.size()), true};
  }
  return {"", false};
}

Result<std::unique_ptr<Nomad>> Nomad::New(const Value& options, const std::string& rootDir, const std::string& scmID,
                                          const std::string& actionID) {
  auto spec = common::DecodeSpec<Spec>(options);
  if (!spec) return fail(spec.error());
  // The options are read before the spec is moved into the object; the reverse order would read a
  // moved-from value.
  auto crawl = common::NewCrawl(spec->options(), rootDir, scmID, actionID,
                                {.digest = true, .filematch = DefaultFilePattern});
  if (!crawl) return fail(crawl.error());
  std::unique_ptr<Nomad> n(new Nomad());
  n->spec_ = std::move(*spec);
  n->crawl_ = std::move(*crawl);
  return n;
}

Result<std::vector<std::string>> Nomad::DiscoverManifests() {
  log::Heading("Nomad");
  return discoverDockerDriverManifests();
}

Result<std::vector<std::string>> Nomad::discoverDockerDriverManifests() const {
  return common::CrawlFiles(crawl_, "Nomad file(s)", [&](const common::FileAt& at, auto& manifests) {
    auto tasks = getNomadDockerSpecFromFile(at.path);
    // A file that can't be read or parsed adds no manifests and is noted only at debug level.
    if (!tasks) {
      log::Debugf("loading potential Nomad job spec from %q: %s", at.path, tasks.error().message());
      return;
    }
    for (const auto& task : *tasks)
      if (auto m = taskManifest(at, task)) manifests.push_back(std::move(*m));
  });
}

std::optional<std::string> Nomad::taskManifest(const common::FileAt& at, const nomadDockerSpec& task) const {
  // An image that is just a variable without a recorded default has been interpolated to nothing.
  if (task.Value.empty()) return std::nullopt;
  if (common::TemplatedImage(task.Value, at.relPath)) return std::nullopt;
  auto ref = resources::dockerimage::ParseOCIReferenceInfo(task.Value);
  if (!ref.Digest.empty() && ref.Tag.empty()) {
    log::Debugf("docker digest without specified tag is not supported at the moment for %q", task.Value);
    return std::nullopt;
  }
  // Ignore is tested before Only, so a task matching both is left out.
  if (!spec_.Ignore.empty() && spec_.Ignore.isMatchingRule(crawl_.rootDir, at.relPath, task.JobName, task.Value)) {
    log::Debugf("Ignoring Nomad task %q from %q from %q, as matching ignore rule(s)\n", task.TaskName, at.base, at.dir);
    return std::nullopt;
  }
  // The emptiness test is needed: an empty Only list matches nothing, so without it every task
  // would be dropped.
  if (!spec_.Only.empty() && !spec_.Only.isMatchingRule(crawl_.rootDir, at.relPath, task.JobName, task.Value)) {
    log::Debugf("Ignoring Nomad task %q from %q from %q, as not matching only rule(s)\n", task.TaskName, at.base,
                at.dir);
    return std::nullopt;
  }
  auto image = common::ResolveImageOrLog(ref.Name, ref.Tag, {&crawl_, &spec_.Auths, &spec_.RegistryMappings});
  if (!image) return std::nullopt;
  auto [prefix, writable] = nomadTargetPrefix(ref.Name, task);
  if (!writable) {
    log::Debugf("Ignoring Nomad task %q from %q from %q, as its image tag isn't held by the variable %q\n",
                task.TaskName, at.base, at.dir, task.Path);
    return std::nullopt;
  }
  common::TemplateData data;
  common::FillImageData(data, *image, "default", "default", crawl_.TargetFile(at.relPath), crawl_);
  data.Text("TargetPath", task.Path).Text("TargetPrefix", prefix);
  // The resolved image's shape picks the template, so the titles and sources fit a tag, a digest
  // or both.
  return common::RenderLogged(parsedTemplate(image->shape), data);
}

}  // namespace korvatine::plugins::autodiscovery::nomad
