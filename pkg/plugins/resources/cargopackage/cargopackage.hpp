#pragma once
// The "cargopackage" resource kind: the published versions of a Rust crate,
// from a crate registry's web API, from a sparse registry index over HTTP (a
// `registry.url` beginning with "sparse+", as Cargo writes it) or from a
// registry index on disk (a directory, or the working copy of the entry's SCM). A source picks a
// version that is not yanked; a condition checks that one exists.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/utils/cargo/cargo.hpp"

namespace korvatine::plugins::resources::cargopackage {

/// The public crate registry's crates API.
inline constexpr const char* DefaultRegistryAPI = "https://crates.io/api/v1/crates";
/// Marks a `registry.url` as the address of a sparse index.
inline constexpr std::string_view SparseIndexPrefix = "sparse+";

/// The manifest keys of the kind.
struct Spec {
  std::string Package;
  /// The version a condition tests; empty: the source value.
  std::string Version;
  core::versionfilter::Filter VersionFilter;
  utils::cargo::Registry Registry;
  /// Old form of registry.url.
  std::string IndexUrl;

  static const record::Fields<Spec>& fields();
};

struct PackageVersion {
  std::string Num;
  std::string Vers;
  bool Yanked = false;
};

/// An API answer or an index read; versions hold their text in Num.
struct PackageData {
  std::string CrateName;
  std::vector<PackageVersion> Versions;
};

/// Index directory of a crate below the index root (lower-cased name).
Result<std::string> getPackageFileDir(const std::string& name);
/// The versions of an index file (one JSON object a line), yanked ones left out.
PackageData parseIndexLines(const std::string& name, std::string_view text);
/// The crate's versions in an index below `root`; a missing file gives none.
Result<PackageData> getPackageDataFromFS(const std::string& name, const std::string& root);
/// Crate versions in the order a filter receives them: texts that are no
/// semantic version first (byte order), then ascending semantic versions.
std::vector<std::string> sortVersions(std::vector<std::string> versions);

class CargoPackage : public core::pipeline::resource::NoTarget {
 public:
  static Result<std::unique_ptr<CargoPackage>> New(const Value& spec, bool hasScmID);

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// Without the token and the version filter; the address masked.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;

  const utils::cargo::Registry& registry() const { return registry_; }
  const Spec& spec() const { return spec_; }

 private:
  CargoPackage();
  /// GET `address` with the registry's credentials; a failure is logged as for `what` ("api", "index") data.
  Result<http::Response> get(const std::string& address, const char* what);
  Result<PackageData> getPackageDataFromApi(const std::string& name, const std::string& baseURL);
  /// The crate's file of the sparse index at `indexURL` (the "sparse+" prefix removed).
  Result<PackageData> getPackageDataFromSparseIndex(const std::string& name, const std::string& indexURL);
  Result<PackageData> getPackageData(const std::string& root);
  /// The picked version and the sorted list it came from.
  Result<std::pair<core::versionfilter::Version, std::vector<std::string>>> getVersions(const std::string& root);

  Spec spec_;
  core::versionfilter::Filter versionFilter_;
  core::versionfilter::Version foundVersion_;
  PackageData packageData_;
  utils::cargo::Registry registry_;
  bool isSCM_ = false;
  std::shared_ptr<http::HTTPClient> webClient_;
};

}  // namespace korvatine::plugins::resources::cargopackage
