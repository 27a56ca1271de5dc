#pragma once
// The "terraform/registry" resource kind: the published versions of a
// provider or a module in a Terraform registry found by service discovery.
// A source picks one with its version filter; a condition checks that one
// is published.

#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/record/record.hpp"
#include "lib/tfaddr/tfaddr.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/changelog/releasenotes/releasenotes.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::terraform::registry {

/// The public GitHub site: module sources there get their notes from GitHub releases.
inline const std::string kGitHubSite = std::string("https://") + changelog::releasenotes::PublicGitHubHost;

/// The allowed values of `type`, in order.
inline const std::vector<std::string> AllowedTypes{"provider", "module"};

inline const Error ErrSpecTypeUndefined("terraform/registry type undefined");
const Error& ErrSpecTypeNotAllowed();
inline const Error ErrSpecRawStringAndHostnameDefined("terraform/registry rawstring and hostname are mutually exclusive");
inline const Error ErrSpecRawStringAndNamespaceDefined(
    "terraform/registry rawstring and namespace are mutually exclusive");
inline const Error ErrSpecRawStringAndNameDefined("terraform/registry rawstring and name are mutually exclusive");
inline const Error ErrSpecRawStringAndTargetSystemDefined(
    "terraform/registry rawstring and targetsystem are mutually exclusive");
inline const Error ErrSpecNamespaceUndefined("terraform/registry namespace undefined");
inline const Error ErrSpecNameUndefined("terraform/registry name undefined");
inline const Error ErrSpecProviderTargetSystemDefined("terraform/registry type provider does not support targetsystem");
inline const Error ErrSpecTargetSystemUndefined("terraform/registry targetsystem undefined");
inline const Error ErrWrongSpec("wrong spec content");

/// The manifest keys of the kind.
struct Spec {
  std::string Type;
  std::string Hostname;
  std::string Namespace;
  std::string Name;
  std::string TargetSystem;
  std::string RawString;
  std::string Version;
  core::versionfilter::Filter VersionFilter;

  /// Logs every problem and fails with ErrWrongSpec when there is one.
  Status Validate() const;

  static const record::Fields<Spec>& fields();
};

/// The parsed address and the registry's service paths.
struct registryAddress {
  std::string registryType;
  tfaddr::Provider provider;
  tfaddr::Module module;
  struct {
    std::string ModulesPath;
    std::string ProviderPath;
  } wellKnown;

  std::string Hostname() const;
  std::string Path() const;
  std::string API() const;
  std::string String() const;
  std::string ForDisplay() const;
};

/// A hostname as reports show it: user information masked ("****:****@host").
std::string maskedHostname(const std::string& hostname);

class TerraformRegistry : public core::pipeline::resource::NoTarget {
 public:
  /// Decodes, validates and parses the address; discovery waits for the first listing.
  static Result<std::unique_ptr<TerraformRegistry>> New(const Value& spec);

  std::optional<core::result::Changelogs> Changelog(const std::string& from, const std::string& to) override;
  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// The hostname is masked.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;

  const registryAddress& address() const { return address_; }
  /// The module's source repository found by the last listing.
  const std::string& scm() const { return scm_; }

  /// Replaces the repository release-notes searches (tests).
  void setSearches(changelog::releasenotes::Searches s) { searches_ = std::move(s); }

 private:
  TerraformRegistry();
  Status discoverURL();
  /// The body of `address`; an error status fails naming the address, its
  /// head logged at debug level. `logReadError` logs a failed read as an error.
  Result<std::string> get(const std::string& address, bool logReadError);
  Result<std::vector<std::string>> versions();

  Spec spec_;
  /// Service discovery has answered (it runs on the first listing).
  bool discovered_ = false;
  core::versionfilter::Filter versionFilter_;
  core::versionfilter::Version version_;
  std::string scm_;
  std::shared_ptr<http::HTTPClient> webClient_;
  registryAddress address_;
  changelog::releasenotes::Searches searches_;
};

}  // namespace korvatine::plugins::resources::terraform::registry
