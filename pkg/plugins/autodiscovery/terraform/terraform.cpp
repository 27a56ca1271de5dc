/*
 * Turns the provider blocks of lock files into manifest texts. New decodes the options and settles
 * the root and version filter; the discovery pass then only reads spec_ and root_. That pass
 * searches for lock files, reads each into a map of provider to version, sifts the entries through
 * the ignore and only rules, derives a version pattern and renders the template. A failed search
 * ends the pass with an error, while a file or provider that cannot be used is logged at debug
 * level and skipped.
 */
#include "pkg/plugins/autodiscovery/terraform/terraform.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/hcl/hcl.hpp"
#include "lib/strings/strings.hpp"
#include "lib/tfaddr/tfaddr.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/fswalk.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/resources/terraform/lock/lock.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::terraform {

namespace log = ::korvatine::core::log;
namespace crawler = utils::crawler;

namespace {

// Crawled values reach the template already escaped for their place: every
// one of them sits in a single-quoted scalar.
const std::string manifestTemplate =
    common::HeadTemplate("Bump Terraform provider {{ .Provider }} version") + R"(sources:
  latestVersion:
    name: 'Get latest version of the {{ .Provider }} provider'
    kind: terraform/registry
    spec:
      type: provider
      namespace: '{{ .ProviderNamespace }}'
      name: '{{ .ProviderName }}'
{{- if .ProviderHostname }}
      hostname: '{{ .ProviderHostname }}'
{{- end }})" + common::VersionFilterTemplate() + R"(
targets:
  terraformLockVersion:
    name: '{{ .TargetName }}'
    kind: terraform/lock)" + common::kScm + R"(
    sourceid: latestVersion
    spec:
      file: '{{ .TerraformLockFile }}'
      provider: '{{ .Provider }}'
      platforms:
{{- range .Platforms }}
        - '{{ . }}'
{{- end }}
)";

using common::sq;

// The public registry: its providers are named without host.
bool isDefaultRegistry(const std::string& host) {
  // Decides both the display form and whether the manifest carries a hostname, so the two stay in
  // step.
  return host == tfaddr::kPublicTerraformRegistryHost;
}

}  // namespace

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using R = MatchingRule;
  // Built on the first call; the returned reference stays valid afterwards.
  static const record::Fields<R> f = common::RuleFields<R>(
      "the path of the lock file",
      {
          common::ConstraintsField<R>("Providers", &R::Providers, "provider address, as the lock file writes it,"),
      });
  return f;
}

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  // The default named in the doc text is filled in by New from kDefaultPlatforms, so a change
  // there must be repeated here and in New's warning.
  static const record::Fields<S> f = common::SpecFields<S>(
      {.items = "providers"},
      {
          field("Platforms", &S::Platforms)
              .doc("platforms whose hashes the lock files keep (default linux_amd64, linux_arm64, darwin_amd64, "
                   "darwin_arm64)")
              .omitEmpty(),
      });
  return f;
}

bool MatchingRules::isMatchingRules(const std::string& rootDir, const std::string& relPath,
                                    const std::string& provider, const std::string& version) const {
  return common::AnyRuleMatches(*this, rootDir, relPath, [&](const auto& rule, common::RuleCheck& check) {
    if (!rule.Providers.empty() && !provider.empty())
      check.add(crawler::MatchNameVersion(rule.Providers, provider, version));
  });
}

Result<std::unique_ptr<Terraform>> Terraform::New(const Value& options, const std::string& rootDir,
                                                  const std::string& scmID, const std::string& actionID) {
  // Null options are decoded as an empty object, so leaving them out is no error; a value of the
  // wrong type, such as `platforms: 3`, fails here.
  auto spec = record::decodeAs<Spec>(options.is_null() ? Value::object() : options);
  if (!spec) return fail(spec.error());
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<Terraform> t(new Terraform());
  // An explicitly empty list takes the defaults too, as it looks the same as an unset one.
  if (spec->Platforms.empty()) {
    log::Warningf("No platforms specified, we fallback to linux_amd64, linux_arm64, darwin_amd64, darwin_arm64");
    spec->Platforms = kDefaultPlatforms;
  }
  // Must come before the next line, which moves the spec and its RootDir and VersionFilter away.
  t->root_ = common::SettleRoot(spec->RootDir, spec->VersionFilter, rootDir, scmID, actionID);
  t->spec_ = std::move(*spec);
  // No directory is no error here: the walk of the empty path reports it.
  if (t->root_.rootDir.empty()) log::Errorf("%s", crawler::ErrNoWorkingDirectory.message());
  return t;
}

Result<std::vector<std::string>> Terraform::DiscoverManifests() {
  log::Heading("Terraform");
  return discoverTerraformProvidersManifests();
}

Result<std::vector<std::string>> searchTerraformLockFiles(const std::string& root) {
  std::vector<std::string> found;
  // The error handed in is ignored and success returned, so this visitor never stops the walk; the
  // search fails only when WalkDir itself does.
  auto visit = [&](const std::string& path, const fs::DirEntry* entry, const Error&) -> Status {
    // Only the name is compared, so a directory called like a lock file is listed as well.
    if (entry != nullptr && entry->name == kLockFileName) found.push_back(path);
    return {};
  };
  if (auto st = core::pipeline::autodiscovery::fswalk::WalkDir(root, visit); !st) return fail(st.error());
  return found;
}

Result<std::map<std::string, std::string>> getTerraformLockContent(const std::string& path) {
  auto content = core::pipeline::autodiscovery::fswalk::ReadFile(path);
  if (!content) return fail(content.error());
  auto file = resources::terraform::lock::ParseHcl(*content, path);
  if (!file) return fail(file.error());
  // Sorted by address, so the manifests of one file follow that order and not the order of its
  // blocks.
  std::map<std::string, std::string> providers;
  for (const auto& b : file->body.blocks) {
    if (b.type != "provider") continue;
    const hcl::Attribute* version = hcl::FindAttribute(b.body, "version");
    // A block the crawler cannot use is passed over; the others still count.
    if (b.labels.empty() || version == nullptr) {
      log::Debugf("skipping a provider block of %q without label or version", path);
      continue;
    }
    // The expression is taken as source text and not evaluated, so its quotes are still there:
    // `"1.4.2"` becomes `1.4.2` on the next line.
    std::string text(strings::TrimSpace(file->ExpressionText(*version)));
    // Assignment overwrites: blocks for one address with 5.31.0 and then 5.40.0 leave 5.40.0.
    providers[b.labels[0]] = std::string(strings::Trim(text, "\""));
  }
  return providers;
}

Result<std::vector<std::string>> Terraform::discoverTerraformProvidersManifests() const {
  // The search can start below the root, while VisitFiles gets the root itself: with `rootdir:
  // sub` the target file still reads `sub/env/.terraform.lock.hcl`.
  auto files = searchTerraformLockFiles(crawler::SearchDir(root_.rootDir, spec_.RootDir));
  if (!files) return fail(files.error());
  auto found = common::VisitFiles(root_.rootDir, *files, [&](const common::FileAt& at, auto& manifests) {
    auto providers = getTerraformLockContent(at.path);
    if (!providers) {
      log::Debugf("%s", providers.error().message());
      // Leaves only this file without manifests; the visit goes on with the others.
      return;
    }
    for (const auto& [provider, version] : *providers) {
      // Ignore is asked first, so an entry that matches both lists is dropped.
      if (!spec_.Ignore.empty() && spec_.Ignore.isMatchingRules(root_.rootDir, at.relPath, provider, version)) {
        log::Debugf("Ignoring provider %q from file %q, as matching ignore rule(s)\n", provider, at.relPath);
        continue;
      }
      // The emptiness test makes a missing only list mean no limit.
      if (!spec_.Only.empty() && !spec_.Only.isMatchingRules(root_.rootDir, at.relPath, provider, version)) {
        log::Debugf("Ignoring provider %q from %q, as not matching only rule(s)\n", provider, at.relPath);
        continue;
      }
      // The locked version becomes the lower bound: under a semver filter 1.4.2 gives `>=1.4.2`,
      // while kind `latest` gives `latest`. A filter the call rejects costs the provider its
      // manifest.
      auto pattern = root_.versionFilter.GreaterThanPattern(version);
      if (!pattern) {
        log::Debugf("skipping provider %q due to: %s", provider, pattern.error().message());
        continue;
      }
      auto manifest = getTerraformManifest(at.relPath, provider, *pattern);
      if (!manifest) {
        log::Debugf("skipping provider %q due to: %s", provider, manifest.error().message());
        continue;
      }
      manifests.push_back(std::move(*manifest));
    }
  });
  log::Infof("%v manifests identified", found.size());
  return found;
}

Result<std::string> Terraform::getTerraformManifest(const std::string& relPath, const std::string& provider,
                                                    const std::string& pattern) const {
  // Parsed once and shared by later calls, since the template text does not depend on the
  // provider.
  static const crawler::ManifestTemplate parsed(manifestTemplate);
  auto address = tfaddr::ParseProviderSource(provider);
  if (!address) return fail(address.error());
  const bool defaultHost = isDefaultRegistry(address->hostname);
  // `registry.terraform.io/acme/widget` is shown as `acme/widget`, but `example.com/acme/widget`
  // keeps its host. The same text serves as the lock target's provider.
  const std::string display = defaultHost ? address->namespace_ + "/" + address->type : address->String();
  // The keys must match the names used in the template and in the shared parts joined to it.
  Value params = Value::object();
  params["ActionID"] = sq(root_.actionID);
  params["TerraformLockFile"] = sq(crawler::TargetPath(spec_.RootDir, root_.rootDir, relPath));
  Value platforms = Value::array();
  for (const auto& p : spec_.Platforms) platforms.push_back(sq(p));
  params["Platforms"] = platforms;
  params["Provider"] = sq(display);
  // An empty value makes the template's `if` false, which leaves the hostname line out.
  params["ProviderHostname"] = defaultHost ? "" : sq(address->hostname);
  params["ProviderNamespace"] = sq(address->namespace_);
  params["ProviderName"] = sq(address->type);
  params["VersionFilterKind"] = sq(root_.versionFilter.Kind);
  params["VersionFilterPattern"] = sq(pattern);
  params["VersionFilterRegex"] = sq(root_.versionFilter.Regex);
  params["ScmID"] = sq(root_.scmID);
  // The source expression stays live: the pipeline fills it in when it runs.
  params["TargetName"] =
      crawler::InSingleQuotes(format("Bump %s to {{ source \"latestVersion\" }}", crawler::TemplateLiteral(display)));
  auto out = parsed.Render(params);
  if (!out) {
    log::Debugf("%s", out.error().message());
    return fail(out.error());
  }
  return out;
}

}  // namespace korvatine::plugins::autodiscovery::terraform
