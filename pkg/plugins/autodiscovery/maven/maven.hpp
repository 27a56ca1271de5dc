#pragma once
// The "maven" crawler: every pinned dependency, managed dependency and parent
// of the pom.xml files below its root becomes a manifest. In routine mode a
// `maven` source follows the newest release from the repositories the POM and
// the user's Maven settings name (mirrors and server credentials applied); with
// `vulnerability` set, a `vulnerability/osv` source moves the version to the
// lowest one without known vulnerabilities. `xml` conditions check the group
// and artifact still stand where they were found, an `xml` target writes the
// version.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "lib/xml/document.hpp"
#include "pkg/core/age/age.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/utils/vulnerability/vulnerability.hpp"

namespace korvatine::plugins::autodiscovery::maven {

/// The public central repository, used when settings hold credentials for it.
inline constexpr const char* kCentralURL = "https://repo.maven.apache.org/maven2";
inline constexpr const char* kCentralID = "central";

/// One `ignore` or `only` rule.
struct MatchingRule {
  /// Glob over the pom.xml path relative to the root.
  std::string Path;
  /// Accepted group identifiers.
  std::vector<std::string> GroupIDs;
  /// Artifact identifier → version constraint (empty: any version).
  std::map<std::string, std::string> ArtifactIDs;

  static const record::Fields<MatchingRule>& fields();
};

struct MatchingRules : std::vector<MatchingRule> {
  Status Validate() const;
  bool isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& group,
                       const std::string& artifact, const std::string& version) const;
};

/// The crawler's options.
struct Spec : common::SpecBase<MatchingRules> {
  std::optional<core::age::AutodiscoverySpec> Age;
  /// When present: security mode.
  std::optional<utils::vulnerability::Spec> Vulnerability;

  static const record::Fields<Spec>& fields();
};

/// One entry of `dependencies` or `dependencyManagement`.
struct dependency {
  std::string GroupID, ArtifactID, Version, Type, Scope;
  /// A managed "pom" import: a bill of materials.
  bool isBOM() const { return Type == "pom" && Scope == "import"; }
};

// ------------------------------------------------------------ settings

/// A repository a POM or a settings profile declares.
struct repository {
  std::string URL;
  std::string ID;
};

struct Mirror {
  std::string ID, Name, URL, MirrorOf;
};
struct Server {
  std::string ID, Username, Password;
};
struct Profile {
  std::string ID;
  std::vector<repository> Repositories;
};

/// One Maven settings file (elements matched by local name).
struct Settings {
  std::vector<Mirror> Mirrors;
  std::vector<Profile> Profiles;
  std::vector<Server> Servers;
  std::vector<std::string> ActiveProfiles;

  /// The repositories of the active profiles, in activation then file order.
  std::vector<repository> getRepositoriesFromSettingsXML() const;
  /// The first mirror matching the repository: (url, id, found).
  std::tuple<std::string, std::string, bool> getMatchingMirrorOf(const std::string& id, const std::string& url) const;
  /// The first mirror of exactly "central": (url, id).
  std::pair<std::string, std::string> getCentralMatchingMirrorOf() const;
  /// The first server of that id: (user name, password), ${env.NAME} replaced.
  std::pair<std::string, std::string> getMatchingServerCredentials(const std::string& id) const;
};

/// Decodes a settings document; errors as the unmarshalling reports them.
Result<Settings> parseSettingsXML(std::string_view text);
/// The settings at `path`; none when absent, unreadable (error line) or malformed (error line).
std::optional<Settings> readSettingsXML(const std::string& path);
/// The user settings files that exist, in search order: $HOME/.m2, $MAVEN_HOME/conf, $M2_HOME/conf. A
/// variable unset or empty gives no candidate; a candidate inside `crawlRoot` is not read (debug line).
std::vector<std::string> getSettingsXMLPath(const std::string& crawlRoot);
/// `url` with the server's credentials for `id`, and whether the server has any. Credentials are
/// percent-encoded, and only written into https addresses (plain http only on the loopback host).
std::pair<std::string, bool> addServerCredentials(const Settings& settings, const std::string& url,
                                                  const std::string& id);
/// Every ${env.NAME} replaced by the variable's value.
std::string interpolateMavenEnvVariable(const std::string& text);
/// The repositories a POM declares.
std::vector<repository> getRepositoriesFromPom(const xml::Document& doc);
/// The repository addresses of one POM, settings applied (see the top of this file).
std::vector<std::string> getMavenRepositoriesURL(const std::string& pomPath, const xml::Document& doc,
                                                 const std::string& crawlRoot);
/// The value of MAVEN_MIRROR_URL when first asked (tests may replace it).
std::string& mavenMirrorURLFromEnv();

// ------------------------------------------------------------ crawler

class Maven : public core::pipeline::autodiscovery::Crawler {
 public:
  static Result<std::unique_ptr<Maven>> New(const Value& spec, const std::string& rootDir, const std::string& scmID,
                                            const std::string& actionID);

  Result<std::vector<std::string>> DiscoverManifests() override;

  const std::string& rootDir() const { return rootDir_; }
  const core::versionfilter::Filter& versionFilter() const { return versionFilter_; }

 private:
  Maven() = default;
  Result<std::vector<std::string>> discoverDependencyManifests(const std::string& kind) const;
  Result<std::vector<std::string>> discoverParentPomDependencyManifests() const;
  bool selected(const std::string& group, const std::string& artifact, const std::string& version,
                const std::string& relPath) const;
  Result<std::string> renderManifest(Value params, const std::string& currentVersion) const;

  std::string actionID_;
  Spec spec_;
  std::string rootDir_;
  std::string scmID_;
  core::versionfilter::Filter versionFilter_;
};

/// The pom.xml files below `directory`, hidden directories included, in walk order.
Result<std::vector<std::string>> searchPomFiles(const std::string& directory);
std::vector<dependency> getDependenciesFromPom(const xml::Document& doc);
std::vector<dependency> getDependencyManagementsFromPom(const xml::Document& doc);
dependency getParentFromPom(const xml::Document& doc);
std::map<std::string, std::string> getPropertiesFromPom(const xml::Document& doc);
/// True when a text holds "{{" or "}}".
bool hasTemplateSyntax(const std::vector<std::string>& texts);

}  // namespace korvatine::plugins::autodiscovery::maven
