#pragma once
// The metadata file of one artifact in a Maven repository
// (<repository>/<group path>/<artifact>/maven-metadata.xml): where it is,
// which versions it lists, and which one is the latest.

#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/text/text.hpp"
#include "pkg/core/versionfilter/version.hpp"

namespace korvatine::plugins::utils::mavenmetadata {

/// A metadata reader.
class Handler {
 public:
  virtual ~Handler() = default;
  /// The latest version: the file's <latest> for a filter of kind "latest"
  /// (or none), else the filter's pick among the listed versions.
  virtual Result<std::string> GetLatestVersion() = 0;
  /// The location of the metadata file, as given (credentials included).
  virtual std::string GetMetadataURL() const = 0;
  /// Every <version> of the file, in document order.
  virtual Result<std::vector<std::string>> GetVersions() = 0;
};

/// The decoded parts of a metadata file that are read.
struct metadata {
  std::string GroupID;
  std::string ArtifactID;
  struct {
    std::string Latest;
    std::string Release;
    std::vector<std::string> Version;
  } Versioning;
};

/// Decodes a metadata file in the character set its declaration names.
Result<metadata> decode(const std::string& content);

/// A client for Maven repositories: user information of an address goes as
/// basic authentication to its host only; the transport is the shared one,
/// made on the first request.
std::shared_ptr<http::HTTPClient> NewHTTPClient();

/// The reader of one metadata file. Every call reads the file anew.
class DefaultHandler : public Handler {
 public:
  /// `metadataURL` is a web address (user information sent as basic
  /// authentication) or a local path; `versionFilter` is a completed filter.
  DefaultHandler(std::string metadataURL, core::versionfilter::Filter versionFilter,
                 std::shared_ptr<http::HTTPClient> webClient = nullptr);

  Result<std::string> GetLatestVersion() override;
  std::string GetMetadataURL() const override { return metadataURL; }
  Result<std::vector<std::string>> GetVersions() override;

 private:
  Result<metadata> getMetadataFile();

  std::string metadataURL;
  core::versionfilter::Filter versionFilter;
  std::shared_ptr<core::text::TextRetriever> contentRetriever;
  std::shared_ptr<http::HTTPClient> webClient;
};

}  // namespace korvatine::plugins::utils::mavenmetadata
