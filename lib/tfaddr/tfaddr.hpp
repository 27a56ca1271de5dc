#pragma once
// Terraform registry addresses: provider source addresses
// ("[hostname/]namespace/type") and module registry addresses
// ("[hostname/]namespace/name/system[//subdir]"), with their full and display
// forms. Host names are lower-cased and may carry a port ("localhost:8443");
// the default port 443 is dropped.

#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace korvatine::tfaddr {

/// The public Terraform registry, the default host of both address kinds.
inline constexpr std::string_view kPublicTerraformRegistryHost = "registry.terraform.io";
/// The public OpenTofu registry.
inline constexpr std::string_view kPublicOpenTofuRegistryHost = "registry.opentofu.org";
/// Test-only variables whose loopback address's host and port replace the two hosts above.
inline constexpr std::string_view kTestTerraformRegistryVariable = "KORVATINE_TEST_TERRAFORM_REGISTRY_URL";
inline constexpr std::string_view kTestOpenTofuRegistryVariable = "KORVATINE_TEST_OPENTOFU_REGISTRY_URL";

/// The default registry host: kPublicTerraformRegistryHost, or the host and
/// port of KORVATINE_TEST_TERRAFORM_REGISTRY_URL when that is a loopback address.
std::string DefaultRegistryHost();
/// The OpenTofu registry host, likewise.
std::string OpenTofuRegistryHost();

/// A registry host name in its normal form: lower case, ":443" dropped.
/// Fails for an empty name, a character outside letters, digits, "-" and
/// ".", a label that starts or ends with "-", or a port outside 1-65535.
Result<std::string> NormalizeHost(std::string_view host);

/// A provider source address.
struct Provider {
  std::string hostname;  ///< normal form
  std::string namespace_;
  std::string type;

  /// hostname/namespace/type.
  std::string String() const;
  /// namespace/type on the default registry, else the full form.
  std::string ForDisplay() const;
};

/// Parses "[hostname/]namespace/type"; namespace and type are lower-cased.
Result<Provider> ParseProviderSource(std::string_view address);

/// A module registry address.
struct Module {
  std::string host;  ///< normal form
  std::string namespace_;
  std::string name;
  std::string targetSystem;
  std::string subdir;  ///< without the leading "//"; may be empty

  /// namespace/name/system: the path of the module in the registry protocol.
  std::string RegistryPath() const;
  /// host/namespace/name/system[//subdir].
  std::string String() const;
  /// The same without the default registry's host.
  std::string ForDisplay() const;
};

/// Parses "[hostname/]namespace/name/system[//subdir]".
Result<Module> ParseModuleSource(std::string_view address);

}  // namespace korvatine::tfaddr
