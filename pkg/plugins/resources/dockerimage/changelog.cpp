// The release notes an image announces: its changelog annotation names a
// Markdown file whose section for the tag is the note. Every failure is a
// debug line and no notes: a changelog never fails a pipeline.

#include "lib/format/format.hpp"
#include "lib/http/http.hpp"
#include "lib/oci/reference.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/registry/registry.hpp"
#include "pkg/plugins/changelog/gitea/gitea.hpp"
#include "pkg/plugins/changelog/markdown/markdown.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"
#include "pkg/plugins/utils/github/endpoint/endpoint.hpp"

namespace korvatine::plugins::resources::dockerimage {

namespace {

// A changelog is one Markdown file: anything larger is not read as one.
constexpr size_t kMaxChangelogBytes = 4 << 20;

// Replaces the fourth segment of the path ("", owner, repository, segment).
void swapFourthSegment(url::URL& u, const std::string& from, const std::string& to) {
  std::vector<std::string> segments = strings::Split(u.path, "/");
  if (segments.size() < 4 || segments[3] != from) return;
  segments[3] = to;
  std::string old = u.path;
  u.path = strings::Join(segments, "/");
  u.rawPath.clear();
  log::Debugf("Redirecting %s to %s", old, u.path);
}

}  // namespace

std::string gitHubHost() {
  std::string test = utils::github::endpoint::TestURL();
  if (!test.empty())
    if (auto u = url::Parse(test)) return u->host;
  return std::string(utils::github::endpoint::kPublicHost);
}

void redirectToGitHubRawContent(url::URL& u) {
  swapFourthSegment(u, "tree", "blob");
  auto q = url::ParseQuery(u.rawQuery);
  url::Values values = q ? *q : url::Values();
  if (values.Get("raw").empty()) {
    values.Set("raw", "true");
    u.rawQuery = values.Encode();
  }
}

void redirectToGiteaRawContent(url::URL& u) { swapFourthSegment(u, "src", "raw"); }

std::optional<core::result::Changelogs> DockerImage::Changelog(const std::string&, const std::string& to) {
  // A resource whose Source did not run (the pipeline builds a fresh one)
  // looks the target version up.
  const std::string tag = foundVersion_.OriginalVersion.empty() ? to : foundVersion_.OriginalVersion;
  if (tag.empty()) return std::nullopt;
  auto ref = createRef(tag);
  if (!ref) {
    log::Debugf("invalid reference %s: %v", spec_.Image, ref.error().message());
    return std::nullopt;
  }
  // Loopback registries are reached over plain HTTP, every other one over TLS.
  auto manifest = core::registry::FetchImageManifest(ref->String(), oci::IsLoopbackRegistry(ref->Registry));
  if (!manifest) {
    log::Debugf("unable to get image %s: %v", spec_.Image, manifest.error().message());
    return std::nullopt;
  }
  auto it = manifest->Annotations.find(oci::AnnotationChangelog);
  if (it == manifest->Annotations.end() || it->second.empty()) {
    log::Debugf("no changelog annotation found in image %s", spec_.Image);
    return std::nullopt;
  }
  auto u = url::Parse(it->second);
  if (!u) {
    log::Debugf("unable to parse changelog URL: %v", u.error().message());
    return std::nullopt;
  }
  if (u->scheme.empty()) return std::nullopt;
  if (!u->path.ends_with(".md")) {
    log::Debugf("As of today changelog must be a markdown available on HTTP/HTTPS");
    return std::nullopt;
  }
  // An image is outside input: its annotation may not send us to plain HTTP
  // elsewhere than this machine, nor to other schemes.
  if (u->scheme != "https" && !(u->scheme == "http" && oci::IsLoopbackRegistry(u->host))) {
    log::Debugf("the changelog %s is read only over https, or http on a loopback host", url::Redact(u->String()));
    return std::nullopt;
  }
  if (u->host == gitHubHost()) redirectToGitHubRawContent(*u);
  if (changelog::gitea::IsKnownHost(u->Hostname())) redirectToGiteaRawContent(*u);

  http::Client client(core::httpclient::DefaultTransport());
  auto resp = client.Get(u->String());
  if (!resp) {
    log::Debugf("retrieving changelog from url: %v", resp.error().message());
    return std::nullopt;
  }
  if (resp->contentLength > static_cast<std::int64_t>(kMaxChangelogBytes)) {
    log::Debugf("the changelog %s is larger than %d bytes", url::Redact(u->String()), kMaxChangelogBytes);
    return std::nullopt;
  }
  auto body = resp->ReadBody();
  if (!body) {
    log::Debugf("%v", body.error().message());
    return std::nullopt;
  }
  if (resp->statusCode < 200 || resp->statusCode > 299) {
    log::Debugf("retrieving changelog from url: %s answered %s", url::Redact(u->String()), resp->status);
    return std::nullopt;
  }
  if (body->size() > kMaxChangelogBytes) {
    log::Debugf("the changelog %s is larger than %d bytes", url::Redact(u->String()), kMaxChangelogBytes);
    return std::nullopt;
  }
  auto sections = changelog::markdown::ParseMarkdown(*body);
  if (!sections) {
    log::Debugf("unable to parse changelog: %v", sections.error().message());
    return std::nullopt;
  }
  std::string section = sections->GetSectionAsMarkdown(tag);
  if (section.empty()) {
    log::Debugf("no changelog found for image %s", spec_.Image);
    return std::nullopt;
  }
  core::result::Changelogs notes;
  notes.push_back({.Title = tag, .Body = section});
  return notes;
}

}  // namespace korvatine::plugins::resources::dockerimage
