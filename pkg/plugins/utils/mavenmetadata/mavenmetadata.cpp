/*
 * Fetches a Maven metadata file, over HTTP or through the text retriever, and decodes its XML into
 * a small record. Both public queries go through getMetadataFile() and then decode(), and nothing
 * is kept between calls, so two queries may see different states of the file. Errors travel up
 * unchanged, and the messages and logs made here show web addresses in masked form.
 */
#include "pkg/plugins/utils/mavenmetadata/mavenmetadata.hpp"

#include "lib/format/format.hpp"
#include "lib/http/userinfo.hpp"
#include "lib/redact/redact.hpp"
#include "lib/xml/decode.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::plugins::utils::mavenmetadata {

namespace log = ::korvatine::core::log;

namespace {

// Gives the first match or null; the pointer refers into `e` and is valid only as long as that
// element lives.
const xml::Element* child(const xml::Element& e, std::string_view name) {
  for (const auto& c : e.children)
    if (c.name == name) return &c;
  return nullptr;
}

bool isWebAddress(const std::string& location) {
  return location.starts_with("http://") || location.starts_with("https://");
}

}  // namespace

Result<metadata> decode(const std::string& content) {
  auto root = xml::ParseDocument(content);
  if (!root) return fail(root.error());
  metadata m;
  // A repeated element fills the same field again, as a decoder into a record does.
  for (const auto& e : root->children) {
    if (e.name == "groupId") m.GroupID = e.text;
    else if (e.name == "artifactId") m.ArtifactID = e.text;
    else if (e.name == "versioning") {
      // The null checks keep an earlier value when a second <versioning> lacks the element.
      if (const auto* l = child(e, "latest")) m.Versioning.Latest = l->text;
      if (const auto* r = child(e, "release")) m.Versioning.Release = r->text;
      // Loops over the children instead of calling child(), so that several <versions> blocks add
      // up in document order.
      for (const auto& vs : e.children) {
        if (vs.name != "versions") continue;
        for (const auto& v : vs.children)
          if (v.name == "version") m.Versioning.Version.push_back(v.text);
      }
    }
  }
  return m;
}

std::shared_ptr<http::HTTPClient> NewHTTPClient() {
  // Passing a factory instead of a finished client puts off the call to DefaultTransport().
  return std::make_shared<http::UserinfoClient>(
      []() -> std::shared_ptr<http::HTTPClient> { return std::make_shared<http::Client>(core::httpclient::DefaultTransport()); });
}

DefaultHandler::DefaultHandler(std::string metadataURL, core::versionfilter::Filter versionFilter,
                               std::shared_ptr<http::HTTPClient> webClient)
    : metadataURL(std::move(metadataURL)),
      versionFilter(std::move(versionFilter)),
      contentRetriever(std::make_shared<core::text::Text>()),
      webClient(webClient ? std::move(webClient) : NewHTTPClient()) {}

Result<metadata> DefaultHandler::getMetadataFile() {
  std::string content;
  if (isWebAddress(metadataURL)) {
    // Read here rather than by the retriever, which takes an address on a
    // machine name without a dot (localhost, an intranet mirror) for a file.
    const std::string masked = redact::URL(metadataURL);
    log::Debugf("URL detected for location %q", masked);
    auto resp = webClient->Get(metadataURL);
    if (!resp) return fail(resp.error());
    if (resp->statusCode >= 400) {
      (void)resp->body->Close();
      // Built from the masked address, and of the retriever's own error type, so callers can test
      // for ErrNotFound whichever way the file was read.
      return fail(core::text::httpStatusError{masked, resp->statusCode}.error());
    }
    auto body = resp->ReadBody();
    if (!body) return fail(body.error());
    content = std::move(*body);
  } else {
    auto read = contentRetriever->ReadAll(metadataURL);
    if (!read) return fail(read.error());
    content = std::move(*read);
  }
  return decode(content);
}

Result<std::vector<std::string>> DefaultHandler::GetVersions() {
  auto m = getMetadataFile();
  if (!m) return fail(m.error());
  return m->Versioning.Version;
}

Result<std::string> DefaultHandler::GetLatestVersion() {
  auto m = getMetadataFile();
  if (!m) return fail(m.error());
  // This branch ignores the filter's pattern and the version list. An empty <latest> is an error;
  // <release> does not stand in for it.
  if (versionFilter.Kind.empty() || versionFilter.Kind == "latest") {
    if (m->Versioning.Latest.empty())
      return fail(format("%s No latest version found at %s", core::result::FAILURE, redact::URL(metadataURL)));
    return m->Versioning.Latest;
  }
  // With kind "semver" and pattern "~1", the list 1.9.0, 1.10.0, 2.0.0-rc.1 gives 1.10.0.
  auto v = versionFilter.Search(m->Versioning.Version);
  if (!v) return fail(v.error());
  return v->GetVersion();
}

}  // namespace korvatine::plugins::utils::mavenmetadata
