// The terraform/lock resource: settings, HCL reading, hashes, condition.

#include "pkg/plugins/resources/terraform/lock/lock.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"

namespace korvatine::plugins::resources::terraform::lock {

using core::result::FAILURE;

namespace {

// A list of texts as %q prints it: each quoted, in brackets, blank-separated.
std::string quotedList(const std::vector<std::string>& list) {
  std::vector<std::string> q;
  for (const auto& s : list) q.push_back(format("%q", s));
  return "[" + strings::Join(q, " ") + "]";
}

}  // namespace

// Parses with the name as given but redacts it in the error text, since the file may be an http(s)
// address that carries credentials.
Result<hcl::File> ParseHcl(const std::string& content, const std::string& filename) {
  auto f = hcl::Parse(content, filename);
  if (!f) return fail(format("%s failed to parse file %q: %s", FAILURE, url::RedactText(filename), f.error().message()));
  return f;
}

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("File", &S::File)
          .doc("file is the lock file: a path, a file:// path or, for conditions, an http(s) address")
          .omitEmpty(),
      field("Files", &S::Files).doc("files are several lock files; exclusive with file").omitEmpty(),
      field("Value", &S::Value).doc("value is the version to set in place of the source's value").omitEmpty(),
      field("Provider", &S::Provider)
          .doc("provider is the provider's source address, [hostname/]namespace/type, such as hashicorp/aws")
          .omitEmpty(),
      field("Platforms", &S::Platforms)
          .doc("platforms are the os_arch platforms whose package hashes are recorded, such as linux_amd64; when "
               "empty, the hashes the registry publishes for every platform")
          .omitEmpty(),
      field("SkipConstraints", &S::SkipConstraints)
          .doc("skipconstraints keeps the recorded constraints as they are")
          .omitEmpty(),
  };
  return f;
}

// Gathers the errors instead of stopping at the first, so a spec without file and provider hands
// both over in one report. Neither file nor files gives the caller's own fileUndefined error, both
// give the exclusion error, and exactly one set gives neither.
Status validateFilesAndProvider(const std::string& file, const std::vector<std::string>& files,
                                const std::string& provider, const Error& fileUndefined,
                                const Error& providerUndefined) {
  std::vector<Error> errs;
  if (file.empty() && files.empty()) errs.push_back(fileUndefined);
  if (!file.empty() && !files.empty()) errs.push_back(ErrSpecFileAndFilesDefined);
  if (provider.empty()) errs.push_back(providerUndefined);
  return core::pipeline::resource::ReportSpecErrors(errs, ErrWrongSpec);
}

void conditionVerdict(const std::string& provider, const std::string& shown, const std::string& current,
                      const std::string& value, bool holds, bool& pass, std::string& message) {
  pass = holds;
  message = holds ? format("Path %q, from file %q, is correctly set to %q", provider, shown, value)
                  : format("Path %q, from file %q, is incorrectly set to %q and should be %q", provider, shown, current,
                           value);
}

Status Spec::Validate() const {
  return validateFilesAndProvider(File, Files, Provider, ErrSpecFileUndefined, ErrSpecProviderUndefined);
}

TerraformLock::TerraformLock(Spec spec) : FileKind(std::move(spec)) {}

// The provider address is parsed first because the registry's base address is built from its
// hostname. The lock index is built on the same registry client that the direct lookups use.
Result<std::unique_ptr<TerraformLock>> TerraformLock::New(const Value& spec) {
  auto s = core::pipeline::resource::DecodeSpec<Spec>(spec);
  if (!s) return fail(s.error());
  std::unique_ptr<TerraformLock> t(new TerraformLock(std::move(*s)));
  auto p = tfaddr::ParseProviderSource(t->spec_.Provider);
  if (!p) return fail(p.error());
  t->provider_ = std::move(*p);
  auto client = std::make_shared<http::Client>(core::httpclient::DefaultTransport());
  t->registry_ = std::make_shared<tfregistry::Client>("https://" + t->provider_.hostname + "/", client);
  t->lockIndex_ = std::make_unique<tfregistry::LockIndex>(t->registry_);
  return t;
}

Status TerraformLock::Source(const Context&, const Resolver&, core::result::Source&) {
  return fail("Source not supported for the plugin terraform/lock");
}

// Finds the block by provider_.String(), the parsed address, and not by the text of the manifest.
// The returned pointer leads into tree, which has to outlive it.
Result<const hcl::Block*> TerraformLock::getProviderBlock(const hcl::File& tree, const std::string& filename) const {
  const std::string address = provider_.String();
  const hcl::Block* b = hcl::FindBlock(tree.body, "provider", {address});
  if (b == nullptr)
    return fail(format("%s cannot find value for %q from file %q", FAILURE, address, url::RedactText(filename)));
  return b;
}

Result<TerraformLock::current> TerraformLock::Query(const utils::hclfiles::File& f) const {
  auto tree = ParseHcl(f.content, f.originalFilePath);
  if (!tree) return fail(tree.error());
  auto block = getProviderBlock(*tree, f.originalFilePath);
  if (!block) return fail(block.error());
  auto attribute = [&](const char* name) -> Result<const hcl::Attribute*> {
    const hcl::Attribute* a = hcl::FindAttribute((*block)->body, name);
    if (a == nullptr)
      return fail(format("%s provider %q in file %q has no %q attribute", FAILURE, provider_.String(),
                         url::RedactText(f.originalFilePath), std::string(name)));
    return a;
  };
  auto version = attribute("version");
  if (!version) return fail(version.error());
  auto hashes = attribute("hashes");
  if (!hashes) return fail(hashes.error());
  current c;
  std::string v = strings::TrimSpace(tree->ExpressionText(**version));
  // The expression text still has its quotes, so "5.0.0" is cut to the bare 5.0.0. With nothing
  // but quotes the search gives npos and the version is empty; without that check substr would
  // throw.
  size_t b = v.find_first_not_of('"'), e = v.find_last_not_of('"');
  c.version = b == std::string::npos ? "" : v.substr(b, e - b + 1);
  // Brackets, commas and line ends are skipped and the order of the file is kept, which matters
  // because Condition compares the lists element by element.
  for (const hcl::Token& t : tree->ExpressionTokens(**hashes))
    if (t.type == hcl::TokenType::QuotedLit) c.hashes.emplace_back(tree->TokenText(t));
  return c;
}

// Gathers the hashes from one registry answer: the package entry of the version's first platform,
// whose lists are joined. Without any h1 hash the set is refused, and getProviderHashes decides
// whether another way is left.
Result<std::vector<std::string>> TerraformLock::getAllPlatformsHashes(const std::string& version) {
  auto versions = registry_->ListVersions(provider_.namespace_, provider_.type);
  if (!versions) return fail(versions.error());
  const tfregistry::VersionEntry* entry = nullptr;
  for (const auto& v : *versions) {
    // The version must match as text, and an entry without platforms is passed over, because
    // front() below needs at least one.
    if (v.version == version && !v.platforms.empty()) {
      entry = &v;
      break;
    }
  }
  if (entry == nullptr) return fail(format("the registry publishes no platform for version %q", version));
  const auto& platform = entry->platforms.front();
  auto meta = registry_->Package(provider_.namespace_, provider_.type, version, platform.os, platform.arch);
  if (!meta) return fail(meta.error());
  std::vector<std::string> hashes;
  for (const auto& list : meta->packages) hashes.insert(hashes.end(), list.begin(), list.end());
  bool h1 = std::any_of(hashes.begin(), hashes.end(), [](const std::string& h) { return h.starts_with("h1:"); });
  if (!h1) return fail(format("the registry does not publish h1 hashes for version %q", version));
  // unique drops only neighbours, so the sort has to come first: zh:b, h1:a, zh:b becomes h1:a,
  // zh:b, zh:b and then h1:a, zh:b. It also gives a fixed order to compare.
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  return hashes;
}

// Picks where the hashes come from. Without platforms the registry's published set is the only
// way, and its failure is final. With platforms the lock index is asked for just those, except on
// the OpenTofu host: there the published set is tried first, and a failure is only logged before
// the lock index takes over.
Result<std::vector<std::string>> TerraformLock::getProviderHashes(const std::string& version) {
  const std::string display = provider_.ForDisplay();
  if (spec_.Platforms.empty()) {
    auto h = getAllPlatformsHashes(version);
    if (!h)
      return fail(format("%s failed to query provider locks for provider: %q, version: %q, for all platforms: %s",
                         FAILURE, spec_.Provider, version, h.error().message()));
    return h;
  }
  if (provider_.hostname == tfaddr::OpenTofuRegistryHost()) {
    auto h = getAllPlatformsHashes(version);
    if (h) return h;
    log::Warningf("failed to query provider locks for provider %q, version %q, for all platforms, falling back to "
                  "platforms %s: %s",
                  spec_.Provider, version, quotedList(spec_.Platforms), h.error().message());
  }
  auto h = lockIndex_->Hashes(display, version, spec_.Platforms);
  if (!h)
    return fail(format("%s failed to query provider locks for provider: %q, version: %q, platforms: %s: %s", FAILURE,
                       spec_.Provider, version, quotedList(spec_.Platforms), h.error().message()));
  return h;
}

// Puts each hash on its own line with a comma after the last one too; an empty input gives
// brackets around a single line end. No indentation is produced, as Apply formats the whole file
// afterwards.
std::vector<hcl::NewToken> tokensForListPerLine(const std::vector<std::string>& hashes) {
  using T = hcl::TokenType;
  std::vector<hcl::NewToken> out{{T::OBrack, "["}, {T::Newline, "\n"}};
  for (const auto& h : hashes) {
    // The quoted form escapes what a quoted literal cannot hold as it stands.
    std::string q = hcl::Quote(h);
    out.push_back({T::OQuote, "\""});
    // Quote adds the surrounding quotes, which are emitted here as tokens of their own, so they
    // are cut off: for h1:a the quoted text has 6 characters and substr(1, 4) leaves h1:a.
    out.push_back({T::QuotedLit, q.substr(1, q.size() - 2)});
    out.push_back({T::CQuote, "\""});
    out.push_back({T::Comma, ","});
    out.push_back({T::Newline, "\n"});
  }
  out.push_back({T::CBrack, "]"});
  return out;
}

// Rewrites one loaded file in memory. Its content is parsed afresh and replaced only after
// formatting has succeeded, so an error on the way leaves it as it was. The key must already be in
// files_.
Status TerraformLock::Apply(const std::string& key, const std::string& version, const std::vector<std::string>& hashes) {
  utils::hclfiles::File& f = files_.at(key);
  auto tree = ParseHcl(f.content, f.originalFilePath);
  if (!tree) return fail(tree.error());
  auto block = getProviderBlock(*tree, f.originalFilePath);
  if (!block) return fail(block.error());
  hcl::Editor e(*tree);
  e.SetAttributeValue(*block, "version", version);
  // An existing constraints value is replaced by the exact version, say "~> 5.0" by "5.1.0"; a
  // block without the attribute does not gain one.
  if (!spec_.SkipConstraints && hcl::FindAttribute((*block)->body, "constraints") != nullptr)
    e.SetAttributeValue(*block, "constraints", version);
  e.SetAttributeTokens(*block, "hashes", tokensForListPerLine(hashes));
  auto formatted = hcl::Format(e.Bytes());
  if (!formatted) return fail(formatted.error());
  f.content = std::move(*formatted);
  return {};
}

// pass and message are reset first, so each error return leaves false and an empty text. The
// hashes are fetched even when the version already differs, so a registry failure is an error and
// not a failed condition.
Status TerraformLock::Condition(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver,
                                bool& pass, std::string& message) {
  pass = false;
  message.clear();
  auto one = conditionFile(resolver, "terraform/lock");
  if (!one) return fail(one.error());
  const utils::hclfiles::File& f = **one;
  auto cur = Query(f);
  if (!cur) return fail(cur.error());
  const std::string value = spec_.Value.empty() ? source : spec_.Value;
  auto wanted = getProviderHashes(value);
  if (!wanted) return fail(wanted.error());
  // Both the version and the hashes must agree; the lists match only with the same entries in the
  // same order.
  conditionVerdict(spec_.Provider, url::RedactText(f.originalFilePath), cur->version, value,
                   cur->version == value && cur->hashes == *wanted, pass, message);
  return {};
}

}  // namespace korvatine::plugins::resources::terraform::lock
