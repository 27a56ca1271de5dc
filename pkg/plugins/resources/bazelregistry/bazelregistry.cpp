// The bazelregistry resource: settings, metadata reading, source and condition.

#include "pkg/plugins/resources/bazelregistry/bazelregistry.hpp"

#include "lib/format/format.hpp"
#include "lib/json/json.hpp"
#include "lib/redact/redact.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/loopback.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"

namespace korvatine::plugins::resources::bazelregistry {

namespace {

// Error bodies quoted in messages stay readable.
constexpr size_t kMaxQuotedBody = 1024;

// The pattern is compiled on the first call and shared by later ones. The optional group lets a
// single letter match alone, while a longer name has to end in a letter or digit: "a" and "a-b"
// match, "a-" and "Rules" do not.
const regexp::Regexp& modulePattern() {
  static const regexp::Regexp re = regexp::Regexp::MustCompile(R"re(^[a-z](?:[a-z0-9._-]*[a-z0-9])?$)re");
  return re;
}

}  // namespace

bool IsModuleName(const std::string& name) { return modulePattern().MatchString(name); }

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("Module", &S::Module).doc("module is the name of the Bazel module").required().omitEmpty(),
      field("VersionFilter", &S::VersionFilter).doc("versionfilter picks the source's version").omitEmpty(),
      field("URL", &S::URL)
          .doc("url is the address template of a module's metadata.json; every {module} is replaced by the module "
               "name")
          .omitEmpty(),
  };
  return f;
}

// Both failures return the same ErrWrongSpec, so the exact reason is found only in the log. The
// empty name is tested first because it would fail the pattern too and lose its own message.
Status Spec::Validate() const {
  if (Module.empty()) {
    log::Errorf("%s", ErrSpecModuleUndefined.message());
    return fail(ErrWrongSpec);
  }
  // The name goes into an address unescaped: only registry module names pass.
  if (!IsModuleName(Module)) {
    log::Errorf("%s", format("invalid bazelregistry module name %q", Module));
    return fail(ErrWrongSpec);
  }
  return {};
}

// The fields differ in strictness: a wrong type in versions, repository or yanked_versions fails
// the whole document, while a malformed homepage or maintainer is left out. Source and Condition
// use only the versions and the yanked map.
Result<Metadata> parseMetadata(const std::string& body) {
  auto doc = json::Parse(body);
  if (!doc) return fail(errorf("unmarshalling metadata: %w", doc.error()));
  Metadata m;
  const Value& v = *doc;
  if (!v.is_object()) return fail(Error("unmarshalling metadata: the document is not an object"));
  // An absent or null key succeeds and leaves the list empty, so the caller decides whether empty
  // is acceptable. Any other non-list value, or a list holding a non-string, is an error that
  // names the key.
  auto texts = [](const Value& list, const char* key, std::vector<std::string>& out) -> Status {
    if (!list.contains(key) || list[key].is_null()) return {};
    if (!list[key].is_array()) return fail(format("unmarshalling metadata: %s is not a list", key));
    for (const auto& e : list[key]) {
      if (!e.is_string()) return fail(format("unmarshalling metadata: %s holds a value that is not a text", key));
      out.push_back(e.get<std::string>());
    }
    return {};
  };
  if (auto st = texts(v, "versions", m.Versions); !st) return fail(st.error());
  if (auto st = texts(v, "repository", m.Repository); !st) return fail(st.error());
  if (v.contains("yanked_versions") && !v["yanked_versions"].is_null()) {
    if (!v["yanked_versions"].is_object()) return fail(Error("unmarshalling metadata: yanked_versions is not an object"));
    // A reason that is not a string is kept as its JSON text, so the version still counts as
    // yanked: {"1.0.0": true} is stored as "true".
    for (const auto& [k, reason] : v["yanked_versions"].items())
      m.YankedVersions[k] = reason.is_string() ? reason.get<std::string>() : reason.dump();
  }
  if (v.contains("homepage") && v["homepage"].is_string()) m.Homepage = v["homepage"].get<std::string>();
  if (v.contains("maintainers") && v["maintainers"].is_array()) {
    for (const auto& e : v["maintainers"]) {
      if (!e.is_object()) continue;
      Maintainer mt;
      if (e.contains("name") && e["name"].is_string()) mt.Name = e["name"];
      if (e.contains("email") && e["email"].is_string()) mt.Email = e["email"];
      if (e.contains("github") && e["github"].is_string()) mt.Github = e["github"];
      // A missing, fractional or quoted id fails the integer test and leaves the field at 0.
      if (e.contains("github_user_id") && e["github_user_id"].is_number_integer()) mt.GithubUserID = e["github_user_id"];
      m.Maintainers.push_back(std::move(mt));
    }
  }
  // A missing key, a null and an empty list all arrive here with nothing in Versions, so one check
  // covers the three.
  if (m.Versions.empty()) return fail(Error("metadata contains no versions"));
  return m;
}

std::string DefaultURL() {
  std::string url = DefaultRegistryURL;
  if (auto test = url::LoopbackAddressFromEnv(kTestRegistryVariable)) {
    std::string host = test->String();
    while (host.ends_with("/")) host.pop_back();
    // This replaces exactly the host's length from position 0, which holds only while
    // DefaultRegistryURL begins with DefaultRegistryHost.
    url.replace(0, std::string(DefaultRegistryHost).size(), host);
  }
  return url;
}

// A bad module name is turned away while the spec is decoded, so an object that exists has a name
// fit to be put into an address.
Result<std::unique_ptr<Bazelregistry>> Bazelregistry::New(const Value& spec) {
  auto s = core::pipeline::resource::DecodeSpec<Spec>(spec);
  if (!s) return fail(s.error());
  std::unique_ptr<Bazelregistry> b(new Bazelregistry());
  auto [filter, st] = s->VersionFilter.Init();
  if (!st) return fail(st.error());
  b->versionFilter_ = std::move(filter);
  b->webClient_ = std::make_shared<http::Client>(core::httpclient::DefaultTransport());
  // The default goes into baseURL_ alone; spec_.URL stays empty, and the reported settings
  // therefore show only an address the user wrote.
  b->baseURL_ = s->URL.empty() ? DefaultURL() : s->URL;
  // The spec is moved last because the filter and the address above are still read from it.
  b->spec_ = std::move(*s);
  return b;
}

// Module and VersionFilter are copied as they are. The address is added separately in masked form,
// since a template may carry a user name and password.
record::Any Bazelregistry::ReportConfig() {
  Spec shown = OnlyKeys(spec_, &Spec::Module, &Spec::VersionFilter);
  shown.URL = redact::URL(spec_.URL);
  return record::Any::of(shown);
}

Result<Metadata> Bazelregistry::fetchModuleMetadata(const std::string& module) {
  const std::string address = strings::ReplaceAll(baseURL_, "{module}", module);
  log::Debugf("Fetching metadata for module %q from %q", module, redact::URL(address));
  auto resp = webClient_->Get(address);
  if (!resp) return fail(errorf("fetching metadata: %w", resp.error()));
  // The body is read before the status is judged, because error messages quote it. A failed read
  // is reported only for a status below 400; above that the status error wins and the quote is
  // empty.
  auto body = resp->ReadBody();
  if (resp->statusCode == 404) return fail(format("module %q not found in registry (404)", module));
  if (resp->statusCode >= 400) {
    std::string text = body ? *body : "";
    // A 2000-byte error page is quoted as its first 1024 bytes followed by "...".
    if (text.size() > kMaxQuotedBody) text = text.substr(0, kMaxQuotedBody) + "...";
    return fail(format("registry returned status %d: %s", resp->statusCode, text));
  }
  if (!body) return fail(errorf("reading response body: %w", body.error()));
  auto m = parseMetadata(*body);
  if (!m) return fail(errorf("parsing metadata: %w", m.error()));
  return m;
}

Status Bazelregistry::Source(const Context&, const Resolver&, core::result::Source& result) {
  // FAILURE is set up front so that every early return below leaves the result marked as failed.
  result.Result = core::result::FAILURE;
  auto m = fetchModuleMetadata(spec_.Module);
  if (!m) return fail(errorf("fetching module metadata: %w", m.error()));
  if (m->Versions.empty()) return fail(format("no versions found for module %q", spec_.Module));
  std::vector<std::string> candidates;
  // Yanked versions are removed before the search, so no filter can pick one: from 1.0.0, 1.5.0
  // and a yanked 2.0.0, only the first two remain.
  for (const auto& v : m->Versions)
    if (!m->YankedVersions.contains(v)) candidates.push_back(v);
  if (candidates.empty()) return fail(format("all versions for module %q are yanked", spec_.Module));

  std::string found;
  // For "latest" the candidates are searched by semantic version rather than by their place in the
  // list.
  if (versionFilter_.Kind == "latest" && versionFilter_.Pattern == "latest") {
    core::versionfilter::Filter semverFilter;
    semverFilter.Kind = "semver";
    semverFilter.Pattern = "*";
    auto [f, st] = semverFilter.Init();
    if (!st) return fail(errorf("initializing semver filter: %w", st.error()));
    auto v = f.Search(candidates);
    // When the semver search fails, as for "alpha" and "beta", the last listed candidate is taken,
    // here "beta". The list is known not to be empty at this point.
    found = v ? v->GetVersion() : candidates.back();
  } else {
    auto v = versionFilter_.Search(candidates);
    // An explicit filter has no such fallback: a search without a match is an error.
    if (!v) return fail(errorf("searching for version: %w", v.error()));
    found = v->GetVersion();
  }
  if (found.empty()) return fail(format("no version found matching filter for module %q", spec_.Module));
  result.Result = core::result::SUCCESS;
  result.Information = found;
  result.Description = format("version %q found for module %q", found, spec_.Module);
  return {};
}

// The source value is compared as an exact string and the version filter plays no part. An absent
// or yanked version is a normal answer, an ok status with pass false; an empty source value or a
// failed fetch is an error.
Status Bazelregistry::Condition(const Context&, const std::string& source, ScmHandler* scm, const Resolver&, bool& pass,
                                std::string& message) {
  pass = false;
  if (scm)
    log::Warningf(
        "SCM configuration is not supported for condition of type bazelregistry. Remove the `scm` directive from "
        "condition to remove this warning message");
  if (source.empty()) return fail("no version provided for condition check");
  auto m = fetchModuleMetadata(spec_.Module);
  if (!m) return fail(errorf("fetching module metadata: %w", m.error()));
  for (const auto& v : m->Versions) {
    if (v != source) continue;
    // pass is still false from the start of the method, so a yanked version only needs its message
    // before returning.
    if (auto y = m->YankedVersions.find(v); y != m->YankedVersions.end()) {
      message = format("version %q exists but is yanked: %s", source, y->second);
      return {};
    }
    pass = true;
    message = format("version %q is available in registry for module %q", source, spec_.Module);
    return {};
  }
  message = format("version %q not found in registry for module %q", source, spec_.Module);
  return {};
}

Bazelregistry::Bazelregistry() : NoTarget("target not supported for the plugin bazelregistry") {}

}  // namespace korvatine::plugins::resources::bazelregistry
