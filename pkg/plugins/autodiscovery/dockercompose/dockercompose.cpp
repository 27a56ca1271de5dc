/*
 * Turns the images named in compose files into update manifests, with at most one manifest per
 * service. The crawl hands over one file at a time, the YAML reader yields its services sorted by
 * name, and each service then passes a chain of checks that either drops it or resolves its image
 * and renders a template. DockerCompose::New fills `spec_` and `crawl_`, which the crawl, the
 * rules and the lookups share and do not change. A file that cannot be read as a compose file is
 * logged and left out, while the remaining files still give their manifests.
 */
#include "pkg/plugins/autodiscovery/dockercompose/dockercompose.hpp"

#include <algorithm>
#include <tuple>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/plugins/autodiscovery/common/image.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::dockercompose {

namespace log = ::korvatine::core::log;
using common::Shape;

namespace {

// The three texts are built together on the first call and live as long as the program, so the
// returned reference stays valid.
const std::string& manifestTemplate(Shape shape) {
  auto make = [](Shape s) {
    return common::PrefixedImageTemplate(s, "dockercompose", "Docker image", "container image");
  };
  static const std::string tag = make(Shape::Tag), both = make(Shape::TagAndDigest), digest = make(Shape::Digest);
  return shape == Shape::Tag ? tag : shape == Shape::TagAndDigest ? both : digest;
}

// One table serves all services: it takes manifestTemplate as its text source and is built once,
// not once per manifest.
const utils::crawler::ManifestTemplate& parsedTemplate(Shape shape) {
  static const common::ShapeTemplates templates(manifestTemplate);
  return templates[shape];
}

// A scalar of the service record as text: YAML typing of plain scalars aside.
Result<std::string> scalarText(const Value& v, const std::string& pointer, const std::map<std::string, std::string>& texts,
                               const char* key) {
  // A key written without a value reads as empty text, so `image:` alone ends up with the services
  // that have no image.
  if (v.is_null()) return std::string();
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() || v.is_array()) return fail(format("service key %q: a text was expected", key));
  // Numbers and booleans arrive here. The text recorded for the pointer comes first, because
  // dump() prints the typed value: a plain 1.10 would come back as 1.1.
  if (auto it = texts.find(pointer); it != texts.end()) return it->second;
  return v.dump();
}

}  // namespace

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using record::field;
  using R = MatchingRule;
  static const record::Fields<R> f{
      field("Archs", &R::Archs).doc("architectures of the service's platform, compared exactly").omitEmpty(),
      common::RulePathField<R>("the compose file's path relative to the root"),
      field("Services", &R::Services).doc("service names, compared exactly").omitEmpty(),
      field("Images", &R::Images).doc("prefixes of the service's image reference as written").omitEmpty(),
  };
  return f;
}

// A rule that sets none of the four fields is refused. It would add no check in isMatchingRule,
// and a rule without checks counts as a match, so it would take in every service.
Status MatchingRules::Validate() const {
  return common::RequireFields(*this, "path, archs, services, or images", [](const auto& r) {
    return r.Archs.empty() && r.Path.empty() && r.Services.empty() && r.Images.empty();
  });
}

bool MatchingRules::isMatchingRule(const std::string& rootDir, const std::string& relPath, const std::string& service,
                                   const std::string& image, const std::string& arch) const {
  // An empty service value adds no check, so it cannot make a rule fail: `archs: [amd64]` alone
  // also matches a service without an architecture. Images compare by prefix, so `nginx` takes in
  // both nginx:1.25 and nginx-exporter:0.1.
  return common::AnyRuleMatches(*this, rootDir, relPath, [&](const auto& rule, common::RuleCheck& check) {
    if (!rule.Archs.empty() && !arch.empty()) check.add(common::MatchEqual("arch", arch, rule.Archs));
    if (!rule.Services.empty() && !service.empty()) check.add(common::MatchEqual("service", service, rule.Services));
    if (!rule.Images.empty() && !image.empty()) check.add(common::MatchPrefix("image", image, rule.Images));
  });
}

Result<std::unique_ptr<DockerCompose>> DockerCompose::New(const Value& options, const std::string& rootDir,
                                                          const std::string& scmID, const std::string& actionID) {
  // Digests are on and the default patterns apply unless the options say otherwise. Options that
  // are refused end here, before a crawler exists.
  auto settled = common::DecodeAndSettle<Spec>(options, rootDir, scmID, actionID,
                                              {.digest = true, .filematch = DefaultFilePattern});
  if (!settled) return fail(settled.error());
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<DockerCompose> c(new DockerCompose());
  std::tie(c->spec_, c->crawl_) = std::move(*settled);
  return c;
}

core::pipeline::autodiscovery::Readers DockerCompose::Reads() const {
  // The declared reader uses the same `crawl_` and patterns as the crawl itself, which keeps both
  // on the same files.
  return {common::ReaderOf(crawl_, crawl_.filematch)};
}

Result<std::vector<std::string>> DockerCompose::DiscoverManifests() {
  log::Heading("Docker Compose");
  return discoverDockerComposeImageManifests();
}

// For "linux/arm64/v8" the slashes stand at 5 and 11, so five characters from 6 give "arm64";
// "linux/amd64" has one slash and runs to the end. A text with no slash, such as "arm64", or with
// three or more gives an empty result, which callers treat as no architecture.
std::string platformArchitecture(const std::string& platform) {
  size_t first = platform.find('/');
  if (first == std::string::npos) return "";
  size_t second = platform.find('/', first + 1);
  if (second != std::string::npos && platform.find('/', second + 1) != std::string::npos) return "";
  return platform.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// An empty file, a null root and a missing or null `services` give an empty list. A value of the
// wrong type fails the whole file, so one malformed service also takes its neighbours out.
Result<std::vector<dockerComposeService>> getDockerComposeSpecFromFile(const std::string& path) {
  auto content = core::pipeline::autodiscovery::fswalk::ReadFile(path);
  if (!content) return fail(content.error());
  auto docs = yaml::Parse(*content);
  if (!docs) return fail(docs.error());
  std::vector<dockerComposeService> out;
  if (docs->empty()) return out;
  std::map<std::string, std::string> texts;
  // This call also fills `texts`, keyed by JSON pointer, which scalarText needs below.
  auto root = yaml::ToValue(docs->front().root, texts);
  if (!root) return fail(root.error());
  if (root->is_null()) return out;
  if (!root->is_object()) return fail("the compose file is not a mapping");
  if (!root->contains("services") || (*root)["services"].is_null()) return out;
  const Value& services = (*root)["services"];
  if (!services.is_object()) return fail("services: a mapping was expected");
  for (auto it = services.begin(); it != services.end(); ++it) {
    const Value& s = it.value();
    // A null service is accepted and kept with an empty image; serviceManifest drops it later.
    if (!s.is_null() && !s.is_object()) return fail(format("service %q: a mapping was expected", it.key()));
    dockerComposeService svc;
    svc.Name = it.key();
    if (s.is_object()) {
      // Appending the name as a pointer token escapes it, so "a/b" becomes "/services/a~1b". Plain
      // concatenation would point one level too deep and miss the recorded text.
      const std::string base = (Value::json_pointer("/services") / it.key()).to_string();
      if (s.contains("image")) {
        auto t = scalarText(s["image"], base + "/image", texts, "image");
        if (!t) return fail(errorf("service %q: %w", it.key(), t.error()));
        svc.Spec.Image = *t;
      }
      if (s.contains("platform")) {
        auto t = scalarText(s["platform"], base + "/platform", texts, "platform");
        if (!t) return fail(errorf("service %q: %w", it.key(), t.error()));
        svc.Spec.Platform = *t;
      }
    }
    out.push_back(std::move(svc));
  }
  // Sorting fixes the order of the manifests whatever the file's order. Names are keys of one
  // mapping, so no two compare equal.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  for (const auto& svc : out)
    log::Debugf("Found service definition: {%s %s} for the docker compose service %q\n", svc.Spec.Image,
                svc.Spec.Platform, svc.Name);
  return out;
}

Result<std::vector<std::string>> DockerCompose::discoverDockerComposeImageManifests() const {
  return common::CrawlFiles(crawl_, "Docker compose file(s)", [&](const common::FileAt& at, auto& manifests) {
    auto services = getDockerComposeSpecFromFile(at.path);
    if (!services) {
      // The message is an argument and not the format, so a percent sign in it prints as it
      // stands.
      log::Debugf("%s", services.error().message());
      return;
    }
    for (const auto& service : *services)
      if (auto m = serviceManifest(at, service)) manifests.push_back(std::move(*m));
  });
}

std::optional<std::string> DockerCompose::serviceManifest(const common::FileAt& at,
                                                          const dockerComposeService& service) const {
  const std::string& image = service.Spec.Image;
  // The service names the pipeline's resources: ids are never rendered.
  if (common::TemplatedImage(image, at.relPath) || common::Templated("service", service.Name, at.relPath))
    return std::nullopt;
  // This is the usual case of a service that is built locally and names no image.
  if (image.empty()) return std::nullopt;
  if (image.find("${") != std::string::npos && image.find('}') != std::string::npos) {
    log::Debugf("Skipping image %q as it contains environment variable, which is not supported at the moment", image);
    return std::nullopt;
  }
  auto ref = resources::dockerimage::ParseOCIReferenceInfo(image);
  // "app@sha256:0123" parses to a digest with an empty tag, which leaves no version to start from.
  // A plain "nginx" passes, as it parses to the tag "latest".
  if (!ref.Digest.empty() && ref.Tag.empty()) {
    log::Debugf("docker digest without specified tag is not supported at the moment for %q", image);
    return std::nullopt;
  }
  const std::string arch = platformArchitecture(service.Spec.Platform);
  // Rules see the image as the file writes it, tag included, and not the upstream name that a
  // registry mapping may lead to.
  auto matches = [&](const MatchingRules& rules) {
    return rules.isMatchingRule(crawl_.rootDir, at.relPath, service.Name, image, arch);
  };
  if (!common::Keep(spec_.Ignore, spec_.Only, matches,
                    "Ignoring Docker Compose file %q from %q, as matching ignore rule(s)\n",
                    "Ignoring Docker Compose file %q from %q, as not matching only rule(s)\n", at))
    return std::nullopt;

  // Only the name and tag go into the lookup; a digest written behind the tag is not passed on.
  // The shape that comes back selects the template.
  auto resolved = common::ResolveImageOrLog(ref.Name, ref.Tag, {&crawl_, &spec_.Auths, &spec_.RegistryMappings});
  if (!resolved) return std::nullopt;
  common::TemplateData data;
  common::FillImageData(data, *resolved, service.Name, service.Name, crawl_.TargetFile(at.relPath), crawl_);
  // KeySegment quotes a name where the path needs it: `web` gives $.services.web.image and `a.b`
  // gives $.services.'a.b'.image. The prefix is the name as written, because the source yields
  // only a tag or digest while the target replaces the whole value; a mapped image therefore keeps
  // its mirror name in the file.
  data.Text("ImageArchitecture", arch)
      .Text("TargetKey", "$.services" + common::KeySegment(service.Name) + ".image")
      .Text("TargetPrefix", ref.Name + ":");
  return common::RenderLogged(parsedTemplate(resolved->shape), data);
}

}  // namespace korvatine::plugins::autodiscovery::dockercompose
