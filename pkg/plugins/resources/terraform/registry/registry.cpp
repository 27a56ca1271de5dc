// The terraform/registry resource: settings, discovery, listings, source,
// condition and release notes.

#include "pkg/plugins/resources/terraform/registry/registry.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"

namespace korvatine::plugins::resources::terraform::registry {

using core::result::FAILURE;
using json = nlohmann::json;

namespace {

// The answer's status line and headers, for the debug log.
std::string head(const http::Response& r) {
  std::string out = "HTTP/1.1 " + r.status;
  // The text goes to the debug log, so a header that can carry credentials keeps its name there
  // but shows **** for its value.
  for (const auto& [k, v] : r.header.Fields()) out += "\n" + k + ": " + (http::IsCredentialHeader(k) ? "****" : v);
  return out;
}

}  // namespace

const Error& ErrSpecTypeNotAllowed() {
  // Built once, on the first call, from AllowedTypes, so the message follows that list: with the
  // present two values it ends in [provider module].
  static const Error e(format("terraform/registry type must be one of: %v", "[" + strings::Join(AllowedTypes, " ") + "]"));
  return e;
}

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("Type", &S::Type).doc("type is what the registry publishes: provider or module").omitEmpty(),
      field("Hostname", &S::Hostname)
          .doc("hostname is the registry's host, with an optional port; the public Terraform registry when empty")
          .omitEmpty(),
      field("Namespace", &S::Namespace).doc("namespace is the organisation of the provider or module").omitEmpty(),
      field("Name", &S::Name).doc("name is the provider's type (such as aws) or the module's name").omitEmpty(),
      field("TargetSystem", &S::TargetSystem).doc("targetsystem is the module's target system (modules only)").omitEmpty(),
      field("RawString", &S::RawString)
          .doc("rawstring is the whole address, [hostname/]namespace/name[/targetsystem], in place of the four keys "
               "above")
          .omitEmpty(),
      field("Version", &S::Version)
          .doc("version is the version a condition checks; the source's value when empty")
          .omitEmpty(),
      field("VersionFilter", &S::VersionFilter)
          .doc("versionfilter picks the source's version; semver with pattern * when not given")
          .omitEmpty(),
  };
  return f;
}

Status Spec::Validate() const {
  // Problems are gathered instead of returned one by one, so a single run tells the user
  // everything to mend. An empty spec gives four: type undefined, type not allowed, namespace
  // undefined and name undefined.
  std::vector<Error> errs;
  if (Type.empty()) errs.push_back(ErrSpecTypeUndefined);
  if (std::find(AllowedTypes.begin(), AllowedTypes.end(), Type) == AllowedTypes.end())
    errs.push_back(ErrSpecTypeNotAllowed());
  // The whole address and its separate keys exclude each other. Each separate key that is set
  // beside rawstring adds its own error, and namespace and name are required just when rawstring
  // is absent.
  if (!RawString.empty()) {
    if (!Hostname.empty()) errs.push_back(ErrSpecRawStringAndHostnameDefined);
    if (!Namespace.empty()) errs.push_back(ErrSpecRawStringAndNamespaceDefined);
    if (!Name.empty()) errs.push_back(ErrSpecRawStringAndNameDefined);
    if (!TargetSystem.empty()) errs.push_back(ErrSpecRawStringAndTargetSystemDefined);
  } else {
    if (Namespace.empty()) errs.push_back(ErrSpecNamespaceUndefined);
    if (Name.empty()) errs.push_back(ErrSpecNameUndefined);
  }
  if (Type == "provider" && !TargetSystem.empty()) errs.push_back(ErrSpecProviderTargetSystemDefined);
  // With rawstring the target system is part of the address text, so its absence as a key is an
  // error only for a module given by separate keys.
  if (Type == "module" && RawString.empty() && TargetSystem.empty()) errs.push_back(ErrSpecTargetSystemUndefined);
  return core::pipeline::resource::ReportSpecErrors(errs, ErrWrongSpec);
}

// New fills just one of the two parsed addresses, according to registryType; each accessor here
// must choose by the same test or it would read the empty one.
std::string registryAddress::Hostname() const { return registryType == "module" ? module.host : provider.hostname; }

std::string registryAddress::Path() const {
  // The service paths come from discoverURL and are empty before it has run, so the result is a
  // usable path only afterwards. No slash is put after the service path, which has to bring its
  // own: /v1/providers/ with hashicorp and aws gives /v1/providers/hashicorp/aws/versions.
  if (registryType == "module") return format("%s%s/versions", wellKnown.ModulesPath, module.RegistryPath());
  return format("%s%s/%s/versions", wellKnown.ProviderPath, provider.namespace_, provider.type);
}

std::string registryAddress::API() const { return format("https://%s%s", Hostname(), Path()); }

std::string registryAddress::String() const {
  return registryType == "module" ? module.String() : provider.String();
}

std::string registryAddress::ForDisplay() const {
  return registryType == "module" ? module.ForDisplay() : provider.ForDisplay();
}

std::string maskedHostname(const std::string& hostname) {
  // A bare host is no address to the masking; as the host of one it is.
  if (hostname.empty()) return hostname;
  std::string masked = redact::URL("https://" + hostname);
  return masked.starts_with("https://") ? masked.substr(8) : masked;
}

Result<std::unique_ptr<TerraformRegistry>> TerraformRegistry::New(const Value& spec) {
  // Validation is part of this step, so the code below can rely on the type being provider or
  // module and treat whatever is not a provider as a module.
  auto s = core::pipeline::resource::DecodeSpec<Spec>(spec);
  if (!s) return fail(s.error());
  std::unique_ptr<TerraformRegistry> r(new TerraformRegistry());
  r->spec_ = std::move(*s);
  // The default goes into versionFilter_ and leaves spec_ alone, so ReportConfig still shows the
  // filter as the user gave it.
  if (r->spec_.VersionFilter.IsZero()) {
    r->versionFilter_.Kind = "semver";
    r->versionFilter_.Pattern = "*";
  } else {
    r->versionFilter_ = r->spec_.VersionFilter;
  }
  r->webClient_ = std::make_shared<http::Client>(core::httpclient::DefaultTransport());
  r->searches_ = changelog::releasenotes::Default();

  std::string text = r->spec_.RawString;
  // Both ways of giving the address end in one text and so in one parser. Empty keys are skipped,
  // which keeps stray slashes out: namespace hashicorp and name aws without a hostname give
  // hashicorp/aws.
  if (text.empty()) {
    std::vector<std::string> parts;
    for (const auto* p : {&r->spec_.Hostname, &r->spec_.Namespace, &r->spec_.Name, &r->spec_.TargetSystem})
      if (!p->empty()) parts.push_back(*p);
    text = strings::Join(parts, "/");
  }
  r->address_.registryType = r->spec_.Type;
  if (r->spec_.Type == "provider") {
    auto p = tfaddr::ParseProviderSource(text);
    if (!p) return fail(p.error());
    r->address_.provider = std::move(*p);
  } else {
    auto m = tfaddr::ParseModuleSource(text);
    if (!m) return fail(m.error());
    r->address_.module = std::move(*m);
  }
  // Discovery waits for the first request: building a resource (`manifest
  // show`, report settings) never touches the network.
  return r;
}

// Shared by discovery and listing. A request that gets no answer fails with the client's error, a
// status of 400 or above fails with the status, and otherwise the caller gets the body or the
// error met while reading it.
Result<std::string> TerraformRegistry::get(const std::string& address, bool logReadError) {
  auto resp = webClient_->Get(address);
  if (!resp) return fail(resp.error());
  auto body = resp->ReadBody();
  if (resp->statusCode >= 400) {
    log::Debugf("\n%v\n", head(*resp));
    // The status error wins over a failed read of the same answer, and the address is masked
    // because this text reaches the user.
    return fail(format("terraform registry %q answered HTTP %d", redact::URL(address), resp->statusCode));
  }
  if (!body && logReadError) log::Errorf("%s", body.error().message());
  return body;
}

Status TerraformRegistry::discoverURL() {
  auto body = get(format("https://%s/.well-known/terraform.json", address_.Hostname()), true);
  if (!body) return fail(body.error());
  try {
    json j = json::parse(*body);
    // Looking up a key in a JSON value that is no object simply finds nothing, so without this
    // check an array would pass as a registry that offers no services.
    if (!j.is_object()) throw std::runtime_error("the discovery document is not an object");
    // A missing or null service gives an empty path and no failure, since a registry may offer
    // only one of the two. A value of another type, such as a number, throws and ends in the
    // handler below.
    auto text = [&](const char* key) -> std::string {
      auto it = j.find(key);
      if (it == j.end() || it->is_null()) return "";
      if (!it->is_string()) throw std::runtime_error(format("%s is not a text", key));
      return it->get<std::string>();
    };
    address_.wellKnown.ModulesPath = text("modules.v1");
    address_.wellKnown.ProviderPath = text("providers.v1");
  } catch (const std::exception& e) {
    log::Errorf("error unmarshalling json: %q", std::string(e.what()));
    return fail(format("error unmarshalling json: %q", std::string(e.what())));
  }
  return {};
}

Result<std::vector<std::string>> TerraformRegistry::versions() {
  // The flag is set only after success, so a failed discovery is tried again on the next call,
  // while a successful one serves all later listings. The listing itself is fetched anew on each
  // call.
  if (!discovered_) {
    if (auto st = discoverURL(); !st) return fail(st.error());
    discovered_ = true;
  }
  auto body = get(address_.API(), false);
  if (!body) return fail(body.error());
  std::vector<std::string> listed;
  std::string source;
  try {
    json j = json::parse(*body);
    // Entries without a textual version are passed over and don't fail the listing. The contains
    // checks must come first, because reading an absent key of a const json with [] is undefined.
    auto collect = [&](const json& items) {
      if (!items.is_array()) return;
      for (const auto& v : items)
        if (v.is_object() && v.contains("version") && v["version"].is_string()) listed.push_back(v["version"]);
    };
    if (address_.registryType == "module") {
      // An answer without modules becomes an empty array and so meets the same error as one with
      // two modules: the count must be exactly 1.
      const json modules = j.is_object() && j.contains("modules") ? j["modules"] : json::array();
      if (!modules.is_array() || modules.size() != 1) return fail("did not received exactly one module from the api");
      const json& m = modules[0];
      if (m.is_object() && m.contains("versions")) collect(m["versions"]);
      if (m.is_object() && m.contains("source") && m["source"].is_string()) source = m["source"];
    } else if (j.is_object() && j.contains("versions")) {
      collect(j["versions"]);
    }
  } catch (const std::exception& e) {
    return fail(format("error unmarshalling json: %q", std::string(e.what())));
  }
  // The order is by bytes, not by version number, so 10.0.0 comes before 9.0.0. A filter that
  // depends on the order of the list sees it this way.
  std::sort(listed.begin(), listed.end());
  auto v = versionFilter_.Search(listed);
  // When nothing matches, version_ keeps its earlier value, but scm_ already holds what this
  // listing gave; for a provider that is the empty text.
  if (v) version_ = *v;
  scm_ = source;
  if (!v) return fail(v.error());
  return listed;
}

Status TerraformRegistry::Source(const Context&, const Resolver&, core::result::Source& result) {
  auto v = versions();
  if (!v) return fail(errorf("%s retrieving terraform registry version: %w", FAILURE, v.error()));
  result.Information = version_.OriginalVersion;
  if (version_.OriginalVersion.empty())
    return fail(format("%s no terraform registry version matching pattern: %q", FAILURE, spec_.VersionFilter.Pattern));
  result.Result = core::result::SUCCESS;
  result.Description = format("Terraform registry version %s found", version_.OriginalVersion);
  return {};
}

Status TerraformRegistry::Condition(const Context&, const std::string& source, ScmHandler* scm, const Resolver&,
                                    bool& pass, std::string& message) {
  // Both outputs are reset first, so an early failure can't leave the values of an earlier check
  // behind.
  pass = false;
  message.clear();
  if (scm != nullptr) log::Debugf("scm is not supported");
  const std::string version = spec_.Version.empty() ? source : spec_.Version;
  if (version.empty()) return fail(format("%s version undefined", FAILURE));
  auto listed = versions();
  if (!listed) return fail(errorf("%s retrieving terraform registry version: %w", FAILURE, listed.error()));
  // The comparison is of exact text: 9.0 does not match a listed 9.0.0.
  if (std::find(listed->begin(), listed->end(), version) != listed->end()) {
    pass = true;
    message = format("Terraform registry version %q available", version);
    return {};
  }
  // A version that isn't published is an answer and no error: the status is good, pass stays false
  // and the message tells why.
  message = format("%s terraform registry version %q doesn't exist", FAILURE, version);
  return {};
}

std::optional<core::result::Changelogs> TerraformRegistry::Changelog(const std::string& from, const std::string& to) {
  // The pipeline asks a resource made afresh, which has listed nothing yet:
  // a module's source repository comes from one listing.
  if (scm_.empty() && address_.registryType == "module") {
    if (auto listed = versions(); !listed) {
      log::Debugf("ignored error, searching changelogs: %s", listed.error().message());
      return std::nullopt;
    }
  }
  // The closing slash matters: without it a longer host name that merely begins with the same text
  // would also match.
  if (scm_.starts_with(kGitHubSite + "/")) {
    auto parts = strings::Split(scm_, "/");
    if (parts.size() <= 2) return std::nullopt;
    if (searches_.GitHub) {
      auto notes = searches_.GitHub(parts[parts.size() - 2], parts.back(), from, to);
      if (!notes) {
        log::Debugf("ignored error, searching changelogs: %s", notes.error().message());
      } else if (!notes->empty()) {
        return std::move(*notes);
      }
    }
    log::Debugf("No changelog found");
    return std::nullopt;
  }
  if (!searches_.Gitea) return std::nullopt;
  return searches_.Gitea(scm_, from, to);
}

record::Any TerraformRegistry::ReportConfig() {
  // Masking works on a copy, since spec_ must keep the settings as given.
  Spec shown = spec_;
  shown.Hostname = maskedHostname(shown.Hostname);
  return record::Any::of(shown);
}

TerraformRegistry::TerraformRegistry() : NoTarget("Target not supported for the plugin terraform/registry") {}

}  // namespace korvatine::plugins::resources::terraform::registry
