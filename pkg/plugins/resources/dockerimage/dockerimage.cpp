// The dockerimage resource: tags of an image, checked per platform.

#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"

#include "lib/format/format.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::dockerimage {

// "arm64" gives linux/arm64 and "linux/arm/v7" fills all three fields. The names are not checked,
// and a fourth part is dropped.
oci::Platform parsePlatform(const std::string& text) {
  std::vector<std::string> parts = strings::Split(text, "/");
  oci::Platform p;
  if (parts.size() == 1) {
    p.OS = "linux";
    p.Architecture = parts[0];
  } else {
    p.OS = parts[0];
    p.Architecture = parts[1];
    if (parts.size() > 2) p.Variant = parts[2];
  }
  return p;
}

// Builds a resource only from a spec that passes each check; the first failure is returned and no
// object escapes.
Result<std::unique_ptr<DockerImage>> DockerImage::New(const Value& spec) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  // Folds the single form into the list, so "arm64" becomes ["arm64"] and the later checks read
  // Architectures alone. Both set at once is refused, since neither could claim precedence.
  if (!s->Architecture.empty()) {
    if (!s->Architectures.empty())
      return fail(
          "validation error in the resource of type 'dockerimage': the attributes `spec.architecture` and "
          "`spec.architectures` are mutually exclusive");
    s->Architectures = {s->Architecture};
    s->Architecture.clear();
  }
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<DockerImage> d(new DockerImage());
  auto [filter, st] = s->VersionFilter.Init();
  if (!st) return fail(st.error());
  d->versionFilter_ = std::move(filter);
  if (auto v = s->InlineKeyChain.Validate(); !v) return fail(v.error());
  if (auto a = s->Age.Validate(); !a) return fail(errorf("wrong age spec: %w", a.error()));
  // Has to come before the next line, which moves the key chain away with the rest of the spec.
  d->access_ = utils::docker::RegistryAccess::New(s->InlineKeyChain);
  d->spec_ = std::move(*s);
  return d;
}

oci::ClientOptions DockerImage::options(const oci::Reference& ref) const { return access_.Options(ref); }

// Clears the credentials on a copy, so the resource itself keeps them.
record::Any DockerImage::ReportConfig() {
  Spec shown = spec_;
  shown.InlineKeyChain = {};
  return record::Any::of(shown);
}

Result<oci::Reference> DockerImage::createRef(const std::string& tag) const {
  auto ref = oci::ParseNormalizedReference(spec_.Image + ":" + tag);
  if (!ref) return fail(errorf("invalid image %s: %w", spec_.Image + ":" + tag, ref.error()));
  return ref;
}

// Has three outcomes: true, false for an image or platform that is absent, and an error when the
// question could not be answered. Callers depend on the difference: Condition turns false into an
// unmet condition but passes an error on.
Result<bool> DockerImage::checkImage(const oci::Reference& ref, const std::string& platform) {
  oci::Platform want;
  if (!platform.empty()) {
    want = parsePlatform(platform);
    log::Debugf("Querying docker image %q, os: %q, arch: %q, variant %q", ref.Name(), want.OS, want.Architecture,
                want.Variant);
  }
  oci::Repository repo(ref, options(ref));
  auto got = repo.FetchReference(ref.Reference);
  if (!got) {
    // Only 404 means absent; another failure, such as a refused login, must not look like a
    // missing image.
    if (oci::StatusCode(got.error()) == 404) return false;
    return fail(got.error());
  }
  // Without a wanted platform the manifest's presence is the answer, and its content is not
  // parsed.
  if (platform.empty()) return true;
  const std::string& mt = got->first.MediaType;
  if (oci::IsSchema1MediaType(mt)) return fail(format("architecture check not supported with MediaType %q", mt));
  // Only an index lists platforms to search. A single-image manifest passes whatever platform is
  // wanted, as its configuration is not read here.
  if (!oci::IsIndexMediaType(mt)) return true;
  auto index = oci::UnmarshalIndex(got->second);
  if (!index) return fail(index.error());
  auto child = oci::SelectPlatform(*index, want);
  if (!child) {
    // An absent platform is told from other failures by the text of the error, so this phrase must
    // stay in step with the message SelectPlatform gives.
    if (child.error().message().find("no child with platform") != std::string::npos) {
      log::Infof("The Docker image %s (%s) doesn't exist.", ref.Name(), oci::PlatformString(want));
      return false;
    }
    return fail(child.error());
  }
  return true;
}

// Narrows the registry's tags in steps: the tag expression, then the version filter, then a check
// that the chosen tag exists. With an age window, sourceAge takes over after the first step.
Status DockerImage::Source(const Context& ctx, const Resolver&, core::result::Source& result) {
  auto repoRef = oci::ParseNormalizedReference(spec_.Image);
  if (!repoRef) return fail(errorf("invalid repository %s: %w", spec_.Image, repoRef.error()));
  // The search for a colon starts at the last slash, so a port is accepted: "localhost:5000/app"
  // passes, while "app:1.2" and "localhost:5000/app:1.2" are refused.
  size_t lastSlash = spec_.Image.rfind('/');
  if (spec_.Image.find('@') != std::string::npos ||
      spec_.Image.find(':', lastSlash == std::string::npos ? 0 : lastSlash) != std::string::npos)
    return fail(format("invalid repository %s: a repository name holds no tag or digest", spec_.Image));
  // Checked before the listing, so an unsuitable filter fails without a registry request.
  if (!spec_.Age.IsZero())
    if (auto st = checkAgeFilter(); !st) return fail(errorf("filtering tags: %w", st.error()));
  // Listing a large repository takes a while: say what the run waits for.
  log::Infof("Searching tags for the image %q", repoRef->Name());
  oci::Repository repo(*repoRef, options(*repoRef));
  auto tags = repo.Tags();
  if (!tags) return fail(errorf("unable to list tags for repository %s: %w", repoRef->Name(), tags.error()));
  log::Debugf("%d Docker image tag(s) found", tags->size());
  std::vector<std::string> list = *tags;
  if (!spec_.TagFilter.empty()) {
    auto re = regexp::Regexp::Compile(spec_.TagFilter);
    list.clear();
    if (!re) {
      log::Errorf("%s", re.error().message());
      log::Debugf("=> something went wrong, falling back to latest versioning");
    } else {
      // Matching tags keep the order in which the registry listed them.
      for (const auto& t : *tags)
        if (re->MatchString(t)) list.push_back(t);
    }
  }
  if (!spec_.Age.IsZero()) return sourceAge(ctx, list, result);
  auto found = versionFilter_.Search(list);
  if (!found) return fail(errorf("filtering tags: %w", found.error()));
  // Kept for Changelog, which prefers this version to the target it is given.
  foundVersion_ = *found;
  const std::string tag = found->GetVersion();
  if (tag.empty()) return fail(format("no Docker Image Tag tag found matching pattern %q", versionFilter_.Pattern));
  auto ref = createRef(tag);
  if (!ref) return fail(ref.error());
  // Only the first platform is checked here, whereas Condition goes through the list; "" asks for
  // the tag alone.
  std::string platform = spec_.Architectures.empty() ? "" : spec_.Architectures.front();
  auto exists = checkImage(*ref, platform);
  if (!exists) return fail(exists.error());
  if (!*exists) {
    if (!platform.empty()) return fail(format("no Docker Image for architecture %s", platform));
    return fail(format("no Docker Image found for tag %s", tag));
  }
  result.Result = core::result::SUCCESS;
  result.Information = tag;
  result.Description = format("Docker Image Tag %q found matching pattern %q", tag, versionFilter_.Pattern);
  return {};
}

// An image that is not found is a normal result: pass stays false, message says so and the status
// is good. An error status means the check itself failed.
Status DockerImage::Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver&,
                              bool& pass, std::string& message) {
  // Set first, so an early error return cannot leave a stale true behind.
  pass = false;
  if (scm)
    log::Warningf(
        "SCM configuration is not supported for condition of type dockerimage. Remove the `scm` directive from "
        "condition to remove this warning message");
  // The spec's tag wins over the source value.
  const std::string tag = spec_.Tag.empty() ? source : spec_.Tag;
  if (!spec_.Age.IsZero()) return conditionAge(ctx, tag, pass, message);
  auto ref = createRef(tag);
  if (!ref) return fail(ref.error());
  bool ok = true;
  if (spec_.Architectures.empty()) {
    auto e = checkImage(*ref, "");
    if (!e) return fail(e.error());
    ok = *e;
  } else {
    // Every listed platform must exist, so the first absent one settles the result and spares the
    // remaining requests.
    for (const auto& p : spec_.Architectures) {
      auto e = checkImage(*ref, p);
      if (!e) return fail(e.error());
      if (!*e) {
        ok = false;
        break;
      }
    }
  }
  pass = ok;
  message = format(ok ? "docker image %s:%s found" : "docker image %s:%s not found", spec_.Image, tag);
  return {};
}

DockerImage::DockerImage() : NoTarget("target not supported for the plugin Docker Image") {}

}  // namespace korvatine::plugins::resources::dockerimage
