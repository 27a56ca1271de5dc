// The dockerdigest resource: a tag resolved to the digest of its manifest.

#include "pkg/plugins/resources/dockerdigest/dockerdigest.hpp"

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::dockerdigest {

// The table is built once, on the first call, and shared afterwards. Image is the only required
// key; the embedded key chain puts its keys, such as username, beside image rather than under a
// key of their own.
const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("Architecture", &S::Architecture)
          .doc("architecture is the platform whose image digest is wanted, such as linux/arm64")
          .omitEmpty(),
      field("Image", &S::Image)
          .doc("image is the image name without tag, with its registry host when not Docker Hub")
          .required()
          .omitEmpty(),
      field("Tag", &S::Tag).doc("tag is the tag to resolve; default latest").omitEmpty(),
      field("Digest", &S::Digest).doc("digest is the digest a condition checks instead of the source value").omitEmpty(),
      field("InlineKeyChain", &S::InlineKeyChain).embed(),
      field("HideTag", &S::HideTag).doc("hidetag makes the source give @digest without the tag").omitEmpty(),
  };
  return f;
}

// A single part is taken as the architecture, with linux assumed. Parts after the third are
// dropped: "linux/arm/v7/x" gives linux, arm and v7.
std::tuple<std::string, std::string, std::string> getOSArch(const std::string& architecture) {
  if (architecture.empty()) return {"linux", "amd64", ""};
  std::vector<std::string> parts = strings::Split(architecture, "/");
  if (parts.size() == 1) return {"linux", parts[0], ""};
  return {parts[0], parts[1], parts.size() > 2 ? parts[2] : ""};
}

std::string joinImageTagWithName(const std::string& image, const std::string& value) {
  if (value.starts_with(":") || value.starts_with("@sha256")) return image + value;
  if (value.find("@sha256") != std::string::npos) return image + ":" + value;
  return image + "@" + value;
}

// The platform and the registry access are derived from the decoded spec before it is moved into
// spec_, so the move has to stay last. platform_ is filled even without an Architecture
// (linux/amd64), but Source looks at it only when one was given.
Result<std::unique_ptr<DockerDigest>> DockerDigest::New(const Value& spec) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  if (auto v = s->InlineKeyChain.Validate(); !v) return fail(v.error());
  std::unique_ptr<DockerDigest> d(new DockerDigest());
  auto [os, arch, variant] = getOSArch(s->Architecture);
  d->platform_ = oci::Platform{.Architecture = arch, .OS = os, .Variant = variant};
  d->access_ = utils::docker::RegistryAccess::New(s->InlineKeyChain);
  d->spec_ = std::move(*s);
  return d;
}

oci::ClientOptions DockerDigest::options(const oci::Reference& ref) const { return access_.Options(ref); }

// The key chain is blanked in a copy, so spec_ itself keeps it.
record::Any DockerDigest::ReportConfig() {
  Spec shown = spec_;
  shown.InlineKeyChain = {};
  return record::Any::of(shown);
}

// Builds the reference, fetches the manifest it names and takes that digest, going one level down
// to a platform's image when an Architecture is set and the tag names an index.
Status DockerDigest::Source(const Context&, const Resolver&, core::result::Source& result) {
  std::string tag = "latest";
  std::string text = spec_.Image;
  if (!spec_.Tag.empty()) {
    // Without this check the cut at "@" below would leave an empty tag. It fails before any
    // request is made.
    if (spec_.Tag.starts_with("@")) return fail(format("invalid tag %s: only contain a digest", spec_.Tag));
    // ":1.25@sha256:0000" is cut to ":1.25" and then to "1.25"; without an "@" the whole text is
    // kept.
    tag = spec_.Tag.substr(0, spec_.Tag.find('@'));
    if (tag.starts_with(":")) tag.erase(0, 1);
    text = spec_.Image + ":" + tag;
  }
  auto ref = oci::ParseNormalizedReference(text);
  if (!ref) return fail(errorf("invalid image %s: %w", text, ref.error()));
  oci::Repository repo(*ref, options(*ref));
  auto got = repo.FetchReference(ref->Reference);
  if (!got) return fail(errorf("unable to retrieve image %s: %w", text, got.error()));
  std::string digest = got->first.Digest;
  // With no Architecture the digest of the index stands. A tag that names a single image also
  // skips this block, so its digest is returned without comparing platforms.
  if (!spec_.Architecture.empty() && oci::IsIndexMediaType(got->first.MediaType)) {
    auto index = oci::UnmarshalIndex(got->second);
    if (!index) return fail(errorf("unable to retrieve image %s: %w", text, index.error()));
    auto child = oci::SelectPlatform(*index, platform_);
    if (!child) return fail(errorf("unable to retrieve image %s: %w", text, child.error()));
    // The child is fetched rather than its digest copied from the index, so a child the registry
    // can't deliver fails here.
    auto image = repo.FetchReference(child->Digest);
    if (!image) return fail(errorf("unable to retrieve image %s: %w", text, image.error()));
    digest = image->first.Digest;
    // An empty digest would otherwise give a value such as "1.25@", which pins nothing.
    if (digest.empty()) return fail(format("unable to retrieve image digest %s: the manifest has no digest", text));
  }
  const std::string value = spec_.HideTag ? "@" + digest : tag + "@" + digest;
  // The description uses the name from the parsed reference, while the value leaves the name out.
  const std::string pinned = spec_.HideTag ? ref->Name() + "@" + digest : ref->Name() + ":" + tag + "@" + digest;
  result.Result = core::result::SUCCESS;
  result.Information = value;
  result.Description = format("Docker Image Tag %s resolved to digest %s", text, pinned);
  return {};
}

// Checks the spec's Digest when there is one, and the source value only otherwise. It just
// resolves the reference and doesn't look at Architecture.
Status DockerDigest::Condition(const Context&, const std::string& source, ScmHandler* scm, const Resolver&, bool& pass,
                               std::string& message) {
  pass = false;
  if (scm) log::Warningf("scm is not supported, ignoring");
  const std::string text = joinImageTagWithName(spec_.Image, spec_.Digest.empty() ? source : spec_.Digest);
  auto ref = oci::ParseNormalizedReference(text);
  if (!ref) return fail(errorf("invalid image %s: %w", text, ref.error()));
  oci::Repository repo(*ref, options(*ref));
  auto got = repo.Resolve(ref->Reference);
  if (!got) {
    // A missing image is a failed condition, not an error: the status is good and pass stays
    // false. Other failures are returned as errors. The distinction rests on the wording of the
    // client's message, so the two must change together.
    if (got.error().message().find("unexpected status code 404") != std::string::npos) {
      message = format("the Docker image %s doesn't exist.", text);
      return {};
    }
    return fail(got.error());
  }
  pass = true;
  message = format("the Docker image %s exists and is available.", text);
  return {};
}

// The base class answers Target with this text as its error.
DockerDigest::DockerDigest() : NoTarget("Target not supported for the plugin Docker Digest") {}

}  // namespace korvatine::plugins::resources::dockerdigest
