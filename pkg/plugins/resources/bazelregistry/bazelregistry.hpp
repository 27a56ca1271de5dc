#pragma once
// The "bazelregistry" resource kind: the published versions of a Bazel
// module, read from its metadata.json in a Bazel registry. A source picks a
// version that is not yanked; a condition checks one is published and not
// yanked.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::bazelregistry {

/// The raw-file host serving the Bazel Central Registry's repository.
inline constexpr const char* DefaultRegistryHost = "https://raw.githubusercontent.com";
/// The default address template; "{module}" stands for the module name.
inline const std::string DefaultRegistryURL =
    std::string(DefaultRegistryHost) + "/bazelbuild/bazel-central-registry/main/modules/{module}/metadata.json";

/// Test-only: a loopback address standing in for DefaultRegistryHost.
inline constexpr const char* kTestRegistryVariable = "KORVATINE_TEST_BAZEL_REGISTRY_URL";
/// DefaultRegistryURL, on the test address when one is set.
std::string DefaultURL();

inline const Error ErrSpecModuleUndefined("bazelregistry module undefined");
inline const Error ErrWrongSpec("wrong spec content");

/// A registry module name: lower-case letters, digits, ".", "_" and "-",
/// beginning with a letter and ending with a letter or digit.
bool IsModuleName(const std::string& name);

/// The manifest keys of the kind.
struct Spec {
  std::string Module;
  core::versionfilter::Filter VersionFilter;
  /// Address template of a module's metadata; every "{module}" is replaced.
  std::string URL;

  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

struct Maintainer {
  std::string Name;
  std::string Email;
  std::string Github;
  long long GithubUserID = 0;
};

/// A registry's metadata.json.
struct Metadata {
  std::vector<std::string> Versions;
  std::map<std::string, std::string> YankedVersions;
  std::string Homepage;
  std::vector<Maintainer> Maintainers;
  std::vector<std::string> Repository;
};

/// Fails on bad JSON and on a document without versions.
Result<Metadata> parseMetadata(const std::string& body);

class Bazelregistry : public core::pipeline::resource::NoTarget {
 public:
  static Result<std::unique_ptr<Bazelregistry>> New(const Value& spec);

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// The address is masked.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;

 private:
  Bazelregistry();
  Result<Metadata> fetchModuleMetadata(const std::string& module);

  Spec spec_;
  core::versionfilter::Filter versionFilter_;
  std::shared_ptr<http::HTTPClient> webClient_;
  std::string baseURL_;
};

}  // namespace korvatine::plugins::resources::bazelregistry
