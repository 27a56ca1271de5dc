/*
 * Turns an image name and its present tag into a spec that follows newer tags of the same shape.
 * NewDockerImageSpecFromImage leads the way: it gets a tag expression from getTagFilterFromValue,
 * adds a semver lower bound, then picks credentials by the host that sanitizeRegistryEndpoint
 * reads from the image. The shape table is ordered, and its compiled form is built once and
 * shared. Splitting a reference into name, tag and digest is a separate helper that uses none of
 * this.
 */
#include <vector>

#include "lib/format/format.hpp"
#include "lib/oci/reference.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"

namespace korvatine::plugins::resources::dockerimage {

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  // Built on the first call and shared from then on. The embedded key chain puts its keys, such as
  // token and username, at the spec's own level rather than under a nested one.
  static const record::Fields<S> f{
      field("Architectures", &S::Architectures)
          .doc("architectures lists the platforms the image must exist for, such as linux/amd64")
          .omitEmpty(),
      field("Architecture", &S::Architecture).doc("architecture is one platform; exclusive with architectures").omitEmpty(),
      field("Image", &S::Image).doc("image is the image name without tag, with its registry host when not Docker Hub").omitEmpty(),
      field("Tag", &S::Tag).doc("tag is the tag a condition checks, else the source value").omitEmpty(),
      field("InlineKeyChain", &S::InlineKeyChain).embed(),
      field("VersionFilter", &S::VersionFilter).doc("versionfilter picks the tag").omitEmpty(),
      field("TagFilter", &S::TagFilter).doc("tagfilter is a regular expression the tags considered must match").omitEmpty(),
      field("Age", &S::Age).doc("age is the release-age window").omitEmpty(),
  };
  return f;
}

namespace {

// One recognised tag form. With a prefix, the filter is that prefix, the escaped suffix of the tag
// and "$", so only the version part may vary.
struct Shape {
  const char* expr;
  const char* prefix;  // null: the expression is the filter
};

// Most specific first; the suffix is the last capture group.
const Shape kShapes[] = {
    {R"(^v\d*(\.\d*){2}$)", nullptr},
    {R"(^\d*(\.\d*){2}$)", nullptr},
    {R"(^v\d*(\.\d*){1}$)", nullptr},
    {R"(^\d*(\.\d*){1}$)", nullptr},
    {R"(^v\d*$)", nullptr},
    {R"(^\d*$)", nullptr},
    {R"(^v(\d*){1}(\.\d*){2}([+-].*){1}$)", R"(^v\d*(\.\d*){2})"},
    {R"(^(\d*){1}(\.\d*){2}([+-].*){1}$)", R"(^\d*(\.\d*){2})"},
    {R"(^v(\d*){1}(\.\d*){1}([+-].*){1}$)", R"(^v\d*(\.\d*){1})"},
    {R"(^(\d*){1}(\.\d*){1}([+-].*){1}$)", R"(^\d*(\.\d*){1})"},
    {R"(^v(\d*){1}([+-].*)$)", R"(^v\d*)"},
    {R"(^(\d*){1}([+-].*)$)", R"(^\d*)"},
};

// The shapes' expressions, compiled once: a crawl asks for every image it finds.
const std::vector<regexp::Regexp>& compiledShapes() {
  // Keeps the order of kShapes, because getTagFilterFromValue uses one index for both.
  static const std::vector<regexp::Regexp> compiled = [] {
    std::vector<regexp::Regexp> out;
    for (const Shape& s : kShapes) out.push_back(regexp::Regexp::MustCompile(s.expr));
    return out;
  }();
  return compiled;
}

}  // namespace

// Tries the shapes in order and takes the first that matches. For "v2.1.0-alpine" the six plain
// shapes fail on the suffix; the seventh captures "-alpine" last and gives
// `^v\d*(\.\d*){2}-alpine$`. An empty tag, "latest" and a tag of no known shape are errors.
Result<std::string> getTagFilterFromValue(const std::string& tag) {
  log::Debugf("Trying the identify the best versionFilter for %q", tag);
  if (tag.empty()) return fail("no tag specified");
  if (tag == "latest") return fail("tag latest means nothing to me");
  const auto& compiled = compiledShapes();
  for (size_t i = 0; i < compiled.size(); ++i) {
    const Shape& s = kShapes[i];
    auto m = compiled[i].FindStringSubmatch(tag);
    if (m.empty()) continue;
    // The suffix is escaped so that "1.2.3-rc.1" keeps its dot literal.
    std::string filter = s.prefix ? std::string(s.prefix) + regexp::QuoteMeta(m.back()) + "$" : std::string(s.expr);
    log::Debugf("=> closest regex %q identify for value %q", filter, tag);
    return filter;
  }
  log::Debugf(
      "=> no matching rule identified for Docker image tag %q, feel free to ignore this image with a manifest", tag);
  return fail("no tag pattern identify");
}

// Normalizing gives a bare name its default host, so "nginx" yields "docker.io". An empty result
// means that no host could be read.
std::string sanitizeRegistryEndpoint(const std::string& image) {
  if (image.empty()) return "";
  auto ref = oci::ParseNormalizedReference(image);
  if (!ref) {
    log::Debugf("Unable to parse repository %q: %v", image, ref.error().message());
    return "";
  }
  return ref->Registry;
}

std::optional<Spec> NewDockerImageSpecFromImage(const std::string& image, const std::string& tag,
                                                const std::map<std::string, utils::docker::InlineKeyChain>& auths) {
  // A tag without a usable shape means no spec at all; it is logged at debug level and not passed
  // on as an error.
  auto filter = getTagFilterFromValue(tag);
  if (!filter) {
    log::Debugf("analyzing OCI image %q: %s", image, filter.error().message());
    return std::nullopt;
  }
  Spec s;
  s.Image = image;
  s.TagFilter = *filter;
  s.VersionFilter.Kind = "semver";
  // The bound includes the present tag: "1.25.3" gives ">=1.25.3", so a search with nothing newer
  // can still settle on it.
  s.VersionFilter.Pattern = ">=" + tag;
  std::string host = sanitizeRegistryEndpoint(image);
  // Keys of auths must be written as normalized hosts, "docker.io" for Docker Hub, or the lookup
  // misses.
  if (auto it = auths.find(host); it != auths.end()) {
    s.InlineKeyChain = it->second;
    return s;
  }
  // Without matching credentials the spec is still returned, with its key chain left empty. This
  // loop collects host names for the log and leaves the credentials out.
  std::string keys;
  for (const auto& [k, _] : auths) {
    log::Infof("Endpoint:\t%q\n", k);
    if (!keys.empty()) keys += ",";
    keys += k;
  }
  if (!auths.empty())
    log::Debugf(
        "relying on default docker configuration file as no credentials have been found for docker registry %q "
        "hosting image %q, among %q",
        host, image, keys);
  else
    log::Debugf(
        "relying on default docker configuration file as no credentials have been found for docker registry %q "
        "hosting image %q",
        host, image);
  return s;
}

// The digest keeps its "@": "nginx:1.25@sha256:ab" gives name "nginx", tag "1.25" and digest
// "@sha256:ab". With two or more "@" nothing is taken over, so the name stays empty.
ReferenceInfo ParseOCIReferenceInfo(const std::string& reference) {
  ReferenceInfo info;
  std::vector<std::string> at = strings::Split(reference, "@");
  std::string base;
  if (at.size() == 1) {
    base = at[0];
  } else if (at.size() == 2) {
    base = at[0];
    info.Digest = "@" + at[1];
  }
  // A last ":" followed by text holding "/" belongs to a port: a tag never holds "/".
  size_t colon = base.rfind(':');
  if (colon != std::string::npos && base.find('/', colon) == std::string::npos) {
    info.Name = base.substr(0, colon);
    info.Tag = base.substr(colon + 1);
  } else {
    info.Name = base;
  }
  // A digest already pins the image, so "latest" is filled in only when there is neither tag nor
  // digest.
  if (info.Tag.empty() && info.Digest.empty()) info.Tag = "latest";
  return info;
}

}  // namespace korvatine::plugins::resources::dockerimage
