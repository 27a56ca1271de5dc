// The age window of the dockerimage resource: a registry lists tags without
// dates, so each candidate is dated from its own image (the creation
// annotation, else the image configuration, per wanted platform).

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"

namespace korvatine::plugins::resources::dockerimage {

namespace {

// A date counts only after the epoch: zero and the epoch itself mean none.
bool counts(const timefmt::Time& t) { return t.After(timefmt::Time::Unix(0)); }

// Converts to UTC first, so a date given with an offset reads the same in messages:
// 2024-03-01T02:00:00+02:00 becomes 2024-03-01T00:00:00Z.
std::string rfc3339(const timefmt::Time& t) { return t.UTC().Format(timefmt::RFC3339); }

// An index nested in an index fails this check, so platformManifest never picks an entry it could
// not read as a single image.
bool isImageManifest(const std::string& mediaType) {
  return mediaType == oci::MediaTypeImageManifest || mediaType == oci::MediaTypeDockerManifest;
}

// An empty field of `want` accepts anything, but an empty field of `have` does not meet a wanted
// value: linux/arm64 without a variant fails linux/arm64/v8.
bool satisfies(const oci::Platform& have, const oci::Platform& want) {
  if (!want.OS.empty() && have.OS != want.OS) return false;
  if (!want.Architecture.empty() && have.Architecture != want.Architecture) return false;
  if (!want.Variant.empty() && have.Variant != want.Variant) return false;
  return true;
}

// A preference for when no platform is configured, not a condition: platformManifest falls back to
// other entries.
const oci::Platform defaultPlatform{.Architecture = "amd64", .OS = "linux"};

}  // namespace

// The flag, not the time, says whether there is a date: for the epoch itself the parsed time comes
// back with false. An unreadable annotation is logged and treated as absent, not as an error, so
// that callers can still date the image by its configuration.
std::pair<timefmt::Time, bool> annotatedDate(const std::map<std::string, std::string>& annotations) {
  auto it = annotations.find(oci::AnnotationCreated);
  if (it == annotations.end()) return {timefmt::Time(), false};
  auto t = timefmt::Parse(timefmt::RFC3339, it->second);
  if (!t) {
    log::Debugf("ignoring the annotation %s=%q: %s", it->first, it->second, t.error().message());
    return {timefmt::Time(), false};
  }
  return {*t, counts(*t)};
}

// Returns the first fitting entry in index order. With a platform given there is no fallback, and
// an entry that states no platform cannot match.
std::pair<bool, oci::Descriptor> platformManifest(const std::vector<oci::Descriptor>& entries,
                                                  const std::string& platform) {
  if (!platform.empty()) {
    oci::Platform want = parsePlatform(platform);
    for (const auto& e : entries)
      if (isImageManifest(e.MediaType) && e.Platform && satisfies(*e.Platform, want)) return {true, e};
    return {false, {}};
  }
  // Without a wanted platform linux/amd64 goes first wherever it stands in the index, so {arm64,
  // amd64} gives amd64.
  for (const auto& e : entries)
    if (isImageManifest(e.MediaType) && e.Platform && satisfies(*e.Platform, defaultPlatform)) return {true, e};
  // Last resort is the first image that is not marked "unknown", the mark build attestations carry
  // in an index. For {unknown, arm64} this gives arm64; an entry without a platform is accepted
  // here.
  for (const auto& e : entries)
    if (isImageManifest(e.MediaType) && (!e.Platform || e.Platform->OS != "unknown")) return {true, e};
  return {false, {}};
}

// More lenient than satisfies(): what the configuration leaves out is not held against the image.
// Without an architecture it fits any platform, and "arm" without a variant fits linux/arm/v6.
bool configSatisfies(const oci::ImageConfig& config, const std::string& platform) {
  if (config.Architecture.empty()) return true;
  oci::Platform want = parsePlatform(platform);
  if (config.Architecture != want.Architecture) return false;
  // A bare "arm64" names no OS, so the OS is compared when the platform has a slash: an arm64
  // Windows image fits "arm64" but not "linux/arm64".
  if (platform.find('/') != std::string::npos && !config.OS.empty() && config.OS != want.OS) return false;
  if (!want.Variant.empty() && !config.Variant.empty() && config.Variant != want.Variant) return false;
  return true;
}

// Picking by age means walking the tags from best to worst, which this filter gives no order for.
// Kind "latest" with another pattern passes.
Status DockerImage::checkAgeFilter() const {
  if (versionFilter_.Kind == "latest" && versionFilter_.Pattern == "latest") return fail(errAgeNeedsOrderedFilter);
  return {};
}

// The caller owns the client and hands it to ageOfTag, so the candidates of one run share a single
// one.
Result<std::unique_ptr<oci::Repository>> DockerImage::ageOptions(const Context&) const {
  auto ref = oci::ParseNormalizedReference(spec_.Image);
  if (!ref) return fail(errorf("connecting to the registry of the Docker image %s: %w", spec_.Image, ref.error()));
  return std::make_unique<oci::Repository>(*ref, options(*ref));
}

// Turns a date into an outcome for an image known to exist. `reason` is empty on a match;
// otherwise conditionAge shows it to the user and tagMatchingAge logs it.
tagAge DockerImage::checkAge(const std::string& image, const timefmt::Time& date, bool dated) const {
  if (!dated) return {true, false, false, format("docker image %s has no creation date, so the age filter can't be applied", image)};
  if (spec_.Age.Matches(date)) return {true, true, true, ""};
  return {true, true, false, format("docker image %s created on %s is outside the age filter", image, rfc3339(date))};
}

// The manifest's annotation goes first because it saves fetching the configuration. A missing
// creation date means undated, but an unreadable one in the configuration is an error, as there is
// no further source to fall back to.
Result<std::pair<timefmt::Time, bool>> DockerImage::imageDate(oci::Repository& puller,
                                                              const oci::Manifest& manifest) const {
  auto annotated = annotatedDate(manifest.Annotations);
  if (annotated.second) return annotated;
  auto blob = puller.Fetch(manifest.Config);
  if (!blob) return fail(blob.error());
  auto config = oci::UnmarshalImageConfig(*blob);
  if (!config) return fail(config.error());
  if (config->Created.empty()) return std::pair{timefmt::Time(), false};
  auto t = timefmt::Parse(timefmt::RFC3339, config->Created);
  if (!t) return fail(errorf("reading the creation date: %w", t.error()));
  return std::pair{*t, counts(*t)};
}

// Separates outcomes from errors: a missing, undated or out-of-window image is an outcome, which
// lets tagMatchingAge try the next tag, while a registry or parsing failure is an error.
Result<tagAge> DockerImage::ageOfTag(const std::string& tag, oci::Repository& puller) const {
  auto ref = createRef(tag);
  if (!ref) return fail(ref.error());
  const std::string name = ref->String();
  auto got = puller.FetchReference(ref->Reference);
  if (!got) {
    if (oci::StatusCode(got.error()) == 404) return tagAge{false, false, false, format("docker image %s not found", name)};
    return fail(errorf("retrieving the Docker image %s: %w", name, got.error()));
  }
  const auto& [desc, content] = *got;
  if (oci::IsIndexMediaType(desc.MediaType)) {
    auto index = oci::UnmarshalIndex(content);
    if (!index) return fail(errorf("retrieving the Docker image %s: %w", name, index.error()));
    // A date on the index holds for its platforms and spares the requests for their manifests and
    // configurations.
    auto [indexDate, indexDated] = annotatedDate(index->Annotations);
    std::vector<std::string> platforms = spec_.Architectures;
    // The empty name makes the loop run once and platformManifest choose by its defaults.
    if (platforms.empty()) platforms.push_back("");
    // Every wanted platform has to be listed and inside the window; the first one that is not
    // decides the outcome for the tag. This holds with an index date too, so a tag lacking
    // linux/arm64 is "not found" however well it is dated.
    for (const auto& platform : platforms) {
      std::string shown = platform.empty() ? name : name + " (" + platform + ")";
      auto [found, entry] = platformManifest(index->Manifests, platform);
      if (!found) return tagAge{false, false, false, format("docker image %s not found", shown)};
      timefmt::Time date = indexDate;
      bool dated = indexDated;
      if (!indexDated) {
        auto child = puller.FetchReference(entry.Digest);
        if (!child) {
          // The tag exists but its image for this platform cannot be pulled, so it counts as not
          // found, with a reason naming the missing digest.
          if (oci::StatusCode(child.error()) == 404)
            return tagAge{false, false, false,
                          format("docker image %s not found, the index lists %s which is missing", shown, entry.Digest)};
          return fail(errorf("retrieving the Docker image %s: %w", shown, child.error()));
        }
        auto m = oci::UnmarshalManifest(child->second);
        if (!m) return fail(errorf("retrieving the Docker image %s: %w", shown, m.error()));
        auto d = imageDate(puller, *m);
        if (!d) return fail(errorf("retrieving the Docker image %s: %w", shown, d.error()));
        std::tie(date, dated) = *d;
      }
      tagAge outcome = checkAge(shown, date, dated);
      if (!outcome.matches) return outcome;
    }
    return tagAge{true, true, true, ""};
  }
  // Such a manifest has no configuration descriptor to read a date from. The errUnsupportedImage
  // mark lets tagMatchingAge pass over the tag instead of giving up.
  if (oci::IsSchema1MediaType(desc.MediaType))
    return fail(errorf("%w: the age filter isn't supported with MediaType %q", errUnsupportedImage, desc.MediaType));
  auto m = oci::UnmarshalManifest(content);
  if (!m) return fail(errorf("retrieving the Docker image %s: %w", name, m.error()));
  auto d = imageDate(puller, *m);
  if (!d) return fail(errorf("retrieving the Docker image %s: %w", name, d.error()));
  // A single image must fit each wanted platform by itself, so asking for both amd64 and arm64
  // fails unless its configuration names no architecture. The configuration is fetched here
  // because imageDate may have answered from the annotation without reading it.
  if (!spec_.Architectures.empty()) {
    auto blob = puller.Fetch(m->Config);
    if (!blob) return fail(errorf("retrieving the Docker image %s: %w", name, blob.error()));
    auto config = oci::UnmarshalImageConfig(*blob);
    if (!config) return fail(errorf("retrieving the Docker image %s: %w", name, config.error()));
    for (const auto& platform : spec_.Architectures)
      if (!configSatisfies(*config, platform))
        return tagAge{false, false, false,
                      format("docker image %s (%s) not found, the image is built for %s", name, platform,
                             oci::PlatformString({.Architecture = config->Architecture, .OS = config->OS,
                                                  .Variant = config->Variant}))};
  }
  return checkAge(name, d->first, d->second);
}

// Dates the candidates from best to worst and returns the first one inside the window. If there is
// none, the error kind says why, and sourceAge chooses between skipping and failing by that kind.
Result<core::versionfilter::Version> DockerImage::tagMatchingAge(const Context& ctx,
                                                                 const std::vector<std::string>& tags) const {
  // Dating costs requests per tag, so the list is cut to the best kMaxDatedTags; a fitting tag
  // ranked below them is not found.
  auto ranked = versionFilter_.Rank(tags, kMaxDatedTags);
  if (!ranked) return fail(ranked.error());
  auto puller = ageOptions(ctx);
  if (!puller) return fail(puller.error());
  // What was learned about the rejected candidates; the checks after the loop pick the most
  // telling error from it.
  bool anyFound = false, anyDated = false;
  std::optional<Error> lastUnsupported;
  for (size_t i = 0; i < ranked->size(); ++i) {
    const std::string& tag = (*ranked)[i].OriginalVersion;
    auto outcome = ageOfTag(tag, **puller);
    if (!outcome) {
      const Error& e = outcome.error();
      if (e.is(errUnsupportedImage)) {
        log::Warningf("ignoring tag %q of the Docker image %s: %s", tag, spec_.Image, e.message());
        lastUnsupported = e;
        continue;
      }
      // Once an earlier candidate was handled, a failure is taken as passing trouble and marked
      // errTagNotDated, as is rate limiting on the first one. Any other failure on the first tag
      // stays a plain error. Either way the loop stops, so an older tag is not chosen because a
      // better one could not be read.
      if (i > 0 || oci::IsTooManyRequests(e))
        return fail(errorf("%w: the tag %q of the Docker image %s couldn't be dated: %s", errTagNotDated, tag,
                           spec_.Image, e.message()));
      return fail(errorf("dating the tag %q: %w", tag, e));
    }
    if (outcome->matches) return (*ranked)[i];
    log::Debugf("ignoring tag %q: %s", tag, outcome->reason);
    anyFound = anyFound || outcome->found;
    anyDated = anyDated || outcome->dated;
  }
  const size_t n = ranked->size();
  // The order matters: one dated candidate is enough to say that nothing matches yet, even if
  // others were undated or unsupported. The later messages hold only when no candidate got that
  // far.
  if (anyDated) return fail(errorf("%w for the Docker image %s", core::age::ErrNoVersionMatchingAge, spec_.Image));
  if (anyFound)
    return fail(errorf("%w: none of the %d tags checked of the Docker image %s has one", errNoReleaseDate, n,
                       spec_.Image));
  if (lastUnsupported)
    return fail(errorf("%w: none of the %d tags checked of the Docker image %s is supported, the last error being: %s",
                       errImageNotReadable, n, spec_.Image, lastUnsupported->message()));
  std::string where = spec_.Architectures.empty() ? "any platform"
                                                  : "the platforms " + strings::Join(spec_.Architectures, ", ");
  return fail(format("none of the %d tags checked of the Docker image %s exists for %s", n, spec_.Image, where));
}

// Maps the outcome of tagMatchingAge to the source result. Four error kinds become SKIPPED with a
// successful status, so the run goes on; anything else is returned as an error. foundVersion_ is
// set on a match and otherwise left as it was.
Status DockerImage::sourceAge(const Context& ctx, const std::vector<std::string>& tags, core::result::Source& result) {
  auto found = tagMatchingAge(ctx, tags);
  if (found) {
    foundVersion_ = *found;
    const std::string& tag = found->OriginalVersion;
    result.Result = core::result::SUCCESS;
    result.Information = tag;
    result.Description =
        format("Docker Image Tag %q found matching pattern %q and the age filter", tag, versionFilter_.Pattern);
    return {};
  }
  const Error& e = found.error();
  // A normal state while new tags are still outside the window, so unlike the three cases below it
  // logs no warning.
  if (e.is(core::age::ErrNoVersionMatchingAge)) {
    result.Result = core::result::SKIPPED;
    result.Description = format("no tag of the Docker image %s matching pattern %q matches the age filter yet",
                                spec_.Image, versionFilter_.Pattern);
    return {};
  }
  if (e.is(errTagNotDated)) {
    log::Warningf("%s", e.message());
    result.Result = core::result::SKIPPED;
    result.Description = format(
        "the age filter can't be applied to the Docker image %s for now, as the registry failed to answer: %s",
        spec_.Image, e.message());
    return {};
  }
  if (e.is(errImageNotReadable)) {
    log::Warningf("%s", e.message());
    result.Result = core::result::SKIPPED;
    result.Description =
        format("the age filter can't be applied to the Docker image %s, as none of the tags checked is supported: %s",
               spec_.Image, e.message());
    return {};
  }
  if (e.is(errNoReleaseDate)) {
    log::Warningf("%s", e.message());
    result.Result = core::result::SKIPPED;
    result.Description = format(
        "the age filter can't be applied to the Docker image %s, as none of the tags checked reports a creation "
        "date: remove it",
        spec_.Image);
    return {};
  }
  // Reached, for example, when the first tag could not be read or when none of the tags exists for
  // the wanted platforms.
  return fail(errorf("filtering tags: %w", e));
}

// Checks the one tag given, without ranking. A missing, undated or out-of-window image sets `pass`
// to false and explains itself in `message`; an unsupported image is an error here, as there is no
// next tag to try. On an error both outputs stay untouched.
Status DockerImage::conditionAge(const Context& ctx, const std::string& tag, bool& pass, std::string& message) const {
  auto puller = ageOptions(ctx);
  if (!puller) return fail(puller.error());
  auto outcome = ageOfTag(tag, **puller);
  if (!outcome) return fail(outcome.error());
  pass = outcome->matches;
  message = pass ? format("docker image %s:%s found and matching the age filter", spec_.Image, tag) : outcome->reason;
  return {};
}

}  // namespace korvatine::plugins::resources::dockerimage
