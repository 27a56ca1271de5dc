#pragma once
// The "plugin" crawler: a `crawlers` key ending in ".wasm" names a user's
// WebAssembly module (a file or an address). The module receives the crawl
// as a JSON document, may read the allowed directories and call the two
// user host functions, and answers {"manifests": [...]}.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "lib/wasm/plugin.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"

namespace korvatine::plugins::autodiscovery::plugin {

/// The crawler's options.
struct Spec {
  /// Free options handed unchanged to the module (key `spec`).
  Value Options;
  /// "host[:guest]" directories the module may read; absent: ".:/mnt".
  std::optional<std::vector<std::string>> AllowedPaths;
  /// Hosts the module may reach through the host's HTTP facility.
  std::vector<std::string> AllowHosts;
  /// Time limit in milliseconds; absent: 60000; 0: none.
  std::optional<uint64_t> Timeout;
  /// Expected SHA-256 of the module (hex); checked before it is loaded.
  std::string Sha256;

  static const record::Fields<Spec>& fields();
};

/// The time limit when `timeout` is absent.
inline constexpr uint64_t kDefaultTimeoutMs = 60000;

class Plugin : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<Plugin>> New(const Value& spec, const std::string& rootDir, const std::string& scmID,
                                             const std::string& actionID, const std::string& location);

  Result<std::vector<std::string>> DiscoverManifests() override;

  const wasm::Manifest& manifest() const { return manifest_; }
  const struct Spec& spec() const { return spec_; }

  /// The input document of the module.
  Result<std::string> inputDocument() const;

 private:
  Plugin() = default;

  wasm::Manifest manifest_;
  struct Spec spec_;
  std::string rootDir_;
  std::string scmID_;
  std::string actionID_;
};

/// Host directory (absolute) to guest path for `entries`, relative host parts
/// taken from `base`.
std::map<std::string, std::string> allowedPathMap(const std::vector<std::string>& entries, const std::string& base);

/// The manifests of an output document.
Result<std::vector<std::string>> parsePluginOutput(const std::string& output);

/// The user host functions, as the module calls them.
std::optional<std::string> generateDockerSourceSpec(const std::string* input);
std::optional<std::string> versionFilterGreaterThanPattern(const std::string* input);

}  // namespace korvatine::plugins::autodiscovery::plugin
