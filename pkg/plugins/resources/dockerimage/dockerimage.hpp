#pragma once
// Tags of a container image in an OCI or Docker registry, and the helpers
// crawlers call to turn an image found in a file into a ready spec.

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/oci/manifest.hpp"
#include "lib/oci/registry.hpp"
#include "lib/record/record.hpp"
#include "lib/timefmt/time.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/utils/docker/docker.hpp"

namespace korvatine::plugins::resources::dockerimage {

/// The manifest keys of the kind.
struct Spec {
  /// Platforms ("os/arch[/variant]" or "arch") the image must exist for.
  std::vector<std::string> Architectures;
  /// One platform; folded into Architectures.
  std::string Architecture;
  /// The image without tag: optional registry host, then the repository.
  std::string Image;
  /// Condition only: the tag to check; empty: the source value.
  std::string Tag;
  utils::docker::InlineKeyChain InlineKeyChain;
  core::versionfilter::Filter VersionFilter;
  /// Only tags in which this expression finds a match are considered.
  std::string TagFilter;
  core::age::Spec Age;

  static const record::Fields<Spec>& fields();
};

/// A tag filter from the shape of `tag` (numbers, an optional "v", an
/// optional suffix kept literally).
Result<std::string> getTagFilterFromValue(const std::string& tag);
/// The registry host of an image ("docker.io" for Docker Hub); "" when the
/// image does not parse.
std::string sanitizeRegistryEndpoint(const std::string& image);
/// A source spec following `image` from `tag` on, with the credentials
/// `auths` holds for its registry; none when no tag filter fits the tag.
std::optional<Spec> NewDockerImageSpecFromImage(const std::string& image, const std::string& tag,
                                                const std::map<std::string, utils::docker::InlineKeyChain>& auths);

struct ReferenceInfo {
  std::string Name, Tag, Digest;
};
/// Name, tag and digest ("@algorithm:hex") of a reference; the tag is
/// "latest" when neither is given. Never fails.
ReferenceInfo ParseOCIReferenceInfo(const std::string& reference);

/// "arch", "os/arch" or "os/arch/variant" (the OS defaults to linux).
oci::Platform parsePlatform(const std::string& text);

// Outcomes of the age window, tested by identity.
inline const Error errAgeNeedsOrderedFilter(
    "the age filter needs a version filter ordering tags, such as the kind \"semver\": the registry lists tags "
    "alphabetically, not by date");
inline const Error errTagNotDated("tag not dated");
inline const Error errUnsupportedImage("unsupported image");
inline const Error errImageNotReadable("image not readable");
inline const Error errNoReleaseDate("no release date");

/// Candidates dated per source run, in the version filter's order.
inline constexpr int kMaxDatedTags = 20;

/// The outcome of dating one tag.
struct tagAge {
  /// The image exists for every wanted platform.
  bool found = false;
  /// A creation date was found.
  bool dated = false;
  /// That date lies inside the window.
  bool matches = false;
  /// Why the tag does not qualify.
  std::string reason;
};

/// The creation annotation's date, and whether it counts (after the epoch).
std::pair<timefmt::Time, bool> annotatedDate(const std::map<std::string, std::string>& annotations);
/// The image entry of an index for `platform`; with none wanted, the
/// linux/amd64 entry, else the first with no platform or a known OS.
std::pair<bool, oci::Descriptor> platformManifest(const std::vector<oci::Descriptor>& entries,
                                                  const std::string& platform);
/// False when the configuration names a platform other than `platform`.
bool configSatisfies(const oci::ImageConfig& config, const std::string& platform);
/// A GitHub "tree" address made the raw file's "blob" address (raw=true).
void redirectToGitHubRawContent(url::URL& u);
/// A Gitea-family "src" address made the "raw" one.
void redirectToGiteaRawContent(url::URL& u);
/// The host ("host[:port]") whose changelog addresses are GitHub's: the
/// public one, or the loopback stand-in of KORVATINE_TEST_GITHUB_URL.
std::string gitHubHost();

class DockerImage : public core::pipeline::resource::NoTarget {
 public:
  static Result<std::unique_ptr<DockerImage>> New(const Value& spec);

  std::optional<core::result::Changelogs> Changelog(const std::string& from, const std::string& to) override;
  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// Without the credentials.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;

  const Spec& spec() const { return spec_; }

 private:
  DockerImage();
  oci::ClientOptions options(const oci::Reference& ref) const;
  /// Whether the tag exists (for `platform` when not empty).
  Result<bool> checkImage(const oci::Reference& ref, const std::string& platform);
  Result<oci::Reference> createRef(const std::string& tag) const;

  // The age window.
  Status checkAgeFilter() const;
  /// The client of one dating run (its tokens are reused by every request).
  Result<std::unique_ptr<oci::Repository>> ageOptions(const Context& ctx) const;
  Result<tagAge> ageOfTag(const std::string& tag, oci::Repository& puller) const;
  Result<core::versionfilter::Version> tagMatchingAge(const Context& ctx, const std::vector<std::string>& tags) const;
  Status sourceAge(const Context& ctx, const std::vector<std::string>& tags, core::result::Source& result);
  Status conditionAge(const Context& ctx, const std::string& tag, bool& pass, std::string& message) const;
  tagAge checkAge(const std::string& image, const timefmt::Time& date, bool dated) const;
  /// The image's date: its annotations, else its configuration's.
  Result<std::pair<timefmt::Time, bool>> imageDate(oci::Repository& puller, const oci::Manifest& manifest) const;

  Spec spec_;
  core::versionfilter::Filter versionFilter_;
  core::versionfilter::Version foundVersion_;
  utils::docker::RegistryAccess access_;
};

}  // namespace korvatine::plugins::resources::dockerimage
