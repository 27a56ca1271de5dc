/*
 * Finds HCL files whose terraform block names a module at a given version and turns each usable
 * one into the text of an update manifest. DiscoverManifests lists the files, getTerragruntModule
 * reads the source expression, evaluateHcl resolves it against the file's locals, and
 * parseSourceUrl and getModuleFromUrl split it into type, address and version. The ignore rules,
 * the only rules and the version filter, in that order, may drop a module before
 * getTerragruntManifest renders it. Raw and evaluated source travel together: the evaluated text
 * yields the version, the raw text tells where to write it. Trouble with one file is logged and
 * costs just that file, while a failed search ends the run.
 */
#include "pkg/plugins/autodiscovery/terragrunt/terragrunt.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/hcl/eval.hpp"
#include "lib/hcl/hcl.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/fswalk.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/autodiscovery/terraform/terraform.hpp"
#include "pkg/plugins/resources/terraform/lock/lock.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::terragrunt {

namespace log = ::korvatine::core::log;
namespace crawler = utils::crawler;

namespace {

// Crawled values reach the template already escaped for their place: every
// one of them sits in a single-quoted scalar.
const std::string manifestTemplate =
    common::HeadTemplate("Bump Terragrunt module {{ .Module }} version") + R"({{- if .ModuleSourceScm }}
scms:
  '{{ .ModuleSourceScm }}':
    kind: git
    spec:
      url: '{{ .ModuleSourceScmUrl }}'
{{- if .Token }}
      username: '{{ .Username }}'
      password: '{{ .Token }}'
{{- end }}
{{- end }}
sources:
  latestVersion:
    name: 'Get latest version of the {{ .Module }} module'
    kind: '{{ .SourceTypeKind }}'
{{- if .ModuleSourceScm }}
    scmid: '{{ .ModuleSourceScm }}'
{{- end }}
{{- if .Transformers }}
    transformers:
{{- range .Transformers }}
      - {{ .Kind }}: '{{ .Value }}'
{{- end }}
{{- end }}
    spec:
{{- if eq .SourceType "registry" }}
      type: module
{{- if .ModuleHost }}
      hostname: '{{ .ModuleHost }}'
{{- end }}
      namespace: '{{ .ModuleNamespace }}'
      name: '{{ .ModuleName }}'
      targetsystem: '{{ .ModuleTargetSystem }}'
{{- end }})" + common::VersionFilterTemplate() + R"(
targets:
  terragruntModuleFile:
    name: '{{ .TargetName }}'
    kind: hcl)" + common::kScm + R"(
    sourceid: latestVersion
    spec:
      file: '{{ .TerragruntModulePath }}'
      path: '{{ .TargetPath }}'
)";

using common::sq;

// "user:secret@host/path" (no scheme) with the user information masked.
std::string maskAuthority(const std::string& address) {
  // An @ counts as the end of user information only when no slash comes before it. In
  // "host/path@1" it belongs to the path, so the text is returned unchanged.
  size_t at = address.find('@');
  if (at == std::string::npos || address.substr(0, at).find('/') != std::string::npos) return address;
  return std::string(url::kMaskedUserinfo) + address.substr(at + 1);
}

// Schemes a generated git SCM may clone from; transport helpers such as
// "ext::" run commands and are never generated.
bool allowedScmScheme(const std::string& address) {
  for (const char* scheme : {"https://", "http://", "ssh://", "git://", "file://"})
    if (address.starts_with(scheme)) return true;
  return false;
}

// Text that does not contain `from` comes back unchanged, so callers need not test for it first.
std::string replaceFirst(std::string s, std::string_view from, std::string_view to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Where the version sits in `text`: what stands before and after its last
// occurrence (the whole text before it when it does not occur).
std::pair<std::string, std::string> aroundVersion(const std::string& text, const std::string& version) {
  // An empty version would be "found" by rfind at the end of the text, so it is treated as absent.
  // The last occurrence is taken because the version stands in the query, behind a path that may
  // hold the same digits. For "h/r.git?ref=v1.2.0&depth=1" and "1.2.0" the result is
  // "h/r.git?ref=v" and "&depth=1".
  size_t at = version.empty() ? std::string::npos : text.rfind(version);
  if (at == std::string::npos) return {text, ""};
  return {text.substr(0, at), text.substr(at + version.size())};
}

// A `modules` key of the "tfr://" form completed to a full registry address.
Result<std::string> completeRegistryKey(const std::string& key) {
  std::string rest = key.substr(6);
  if (rest.starts_with("/")) rest.erase(0, 1);
  std::string wild(kWildcard);
  if (rest.empty()) return key + wild + "/" + wild + "/" + wild;
  auto parts = strings::Split(rest, "/");
  int missing = 3 - static_cast<int>(parts.size()) + (parts[0].find('.') != std::string::npos ? 1 : 0);
  if (missing < 0)
    return fail(format("invalid module source url %q: a registry address has at most a host, a namespace, a name "
                       "and a target system",
                       maskSource(key)));
  std::string out = key;
  for (int i = 0; i < missing; ++i) out += "/" + wild;
  return out;
}

// The wildcard counts on the pattern side only; a module whose own part happens to be that word
// gets no special treatment.
bool wildcardEqual(const std::string& pattern, const std::string& value) {
  return pattern == kWildcard || pattern == value;
}

// Keys are tried in the map's sorted order, and the first whose address fits the module decides
// the result. A key that cannot be parsed fails the call, but only if no earlier key has already
// decided it.
Result<bool> matchModules(const std::map<std::string, std::string>& modules, const terragruntModule& module) {
  for (const auto& [key, constraint] : modules) {
    std::string completed = key;
    if (key.starts_with("tfr://")) {
      auto c = completeRegistryKey(key);
      if (!c) return fail(c.error());
      completed = *c;
    }
    // The key goes through the same parser as a real source, so both sides are compared in the
    // same form. The version is optional here because a key normally names an address without one.
    auto km = getModuleFromUrl(completed, completed, true);
    if (!km) return fail(errorf("invalid module source url %q: %w", maskSource(key), km.error()));
    bool matched = false;
    const std::string& type = km->source.sourceType;
    if (type == "git" || type == "github") {
      matched = module.source.evaluatedSource.starts_with(km->source.evaluatedSource);
    } else if (type == "registry") {
      if (!km->registryModule) return fail(format("invalid tfr module source url %q", maskSource(key)));
      if (module.registryModule) {
        const auto& k = *km->registryModule;
        const auto& m = *module.registryModule;
        matched = wildcardEqual(k.host, m.host) && wildcardEqual(k.namespace_, m.namespace_) &&
                  wildcardEqual(k.name, m.name) && wildcardEqual(k.targetSystem, m.targetSystem);
      }
    }
    // Keys of other types, such as local paths or plain http, leave matched false and are passed
    // over here.
    if (!matched) continue;
    if (constraint.empty()) return true;
    // The key is given both as the rule's name and as the name looked up. The answer is final:
    // when the constraint does not hold, the remaining keys are not tried.
    return crawler::MatchNameVersion({{key, constraint}}, key, module.source.version);
  }
  return false;
}

}  // namespace

// Works on whole messages as well as single addresses, which is why error texts are passed through
// it too. User information is handled by RedactText; the loop then copies the text and replaces
// query values, so "?ref=v1&sshkey=abc" becomes "?ref=****&sshkey=****".
std::string maskSource(std::string_view text) {
  std::string s = url::RedactText(text);
  // Query values may carry keys and tokens (sshkey=...): every one is masked.
  std::string out;
  out.reserve(s.size());
  // Quotes, blanks and newlines end a value as well as & and #, so that masking inside a longer
  // message stops at the end of the quoted address and keeps the words after it.
  auto delimiter = [](char c) { return c == '&' || c == '"' || c == '\'' || c == ' ' || c == '\n' || c == '#'; };
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    out += c;
    ++i;
    if (c != '?' && c != '&') continue;
    size_t k = i;
    while (k < s.size() && s[k] != '=' && !delimiter(s[k]) && s[k] != '?') ++k;
    // No = follows, so this is no key with a value. The index has not moved yet, and the
    // characters are copied by the normal path.
    if (k >= s.size() || s[k] != '=') continue;
    out.append(s, i, k + 1 - i);
    size_t v = k + 1;
    while (v < s.size() && !delimiter(s[v])) ++v;
    // An empty value gets no asterisks, so a log still shows that "?ref=" carried nothing.
    if (v > k + 1) out += "****";
    // Resumes on the delimiter itself, not behind it: an & has to be seen by the loop to open the
    // next key.
    i = v;
  }
  return out;
}

// baseUrl has lost its scheme in parseSourceUrl, so leading user information in it is handled by
// maskAuthority on top of maskSource.
std::string terragruntModuleSource::String() const {
  return format("{%q %q %q %q %q %q}", sourceType, protocol, maskAuthority(maskSource(baseUrl)), version,
                maskSource(rawSource), maskSource(evaluatedSource));
}

// The result is written into the manifest's names as well as shown to people, so the masking also
// keeps credentials out of the generated titles.
std::string terragruntModule::ForDisplay() const {
  if (source.sourceType == "registry" && registryModule) return registryModule->ForDisplay();
  return maskAuthority(maskSource(source.baseUrl));
}

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using R = MatchingRule;
  // Built on the first call and kept for the life of the program, which is what makes returning a
  // reference valid.
  static const record::Fields<R> f = common::RuleFields<R>(
      "the path of the HCL file",
      {
          common::ConstraintsField<R>("Modules", &R::Modules,
                                      "module source pattern (a git address prefix, or a tfr:// registry address "
                                      "whose missing parts match anything)"),
      });
  return f;
}

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  static const record::Fields<S> f = common::SpecFields<S>(
      {.items = "modules"}, {},
      {
          field("Token", &S::Token)
              .doc("password of the generated git SCM of modules in https repositories")
              .omitEmpty(),
          field("Username", &S::Username)
              .doc("user name of that SCM (default oauth2); ignored without token")
              .omitEmpty(),
      });
  return f;
}

// One matching rule is enough, and an empty Path or Modules adds no check to its rule. An empty
// list returns false, so callers test for emptiness first; without that, an unset only list would
// reject every module. A rule with an unreadable modules key ends the loop with an error, and
// later rules are not tried.
Result<bool> MatchingRules::isMatchingRules(const std::string& rootDir, const std::string& relPath,
                                            const terragruntModule& module) const {
  for (const auto& rule : *this) {
    crawler::RuleCheck check;
    if (!rule.Path.empty()) check.add(crawler::MatchPath(rootDir, relPath, rule.Path));
    if (!rule.Modules.empty()) {
      auto m = matchModules(rule.Modules, module);
      if (!m) return fail(m.error());
      check.add(*m);
    }
    if (check.matches()) return true;
  }
  return false;
}

Result<std::unique_ptr<Terragrunt>> Terragrunt::New(const Value& options, const std::string& rootDir,
                                                    const std::string& scmID, const std::string& actionID) {
  // Null options are read as an empty object, so the crawler can be used without any settings.
  auto spec = record::decodeAs<Spec>(options.is_null() ? Value::object() : options);
  if (!spec) return fail(spec.error());
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Terragrunt> t(new Terragrunt());
  // Has to come before the move below, because it reads RootDir and VersionFilter from the decoded
  // spec.
  t->root_ = common::SettleRoot(spec->RootDir, spec->VersionFilter, rootDir, scmID, actionID);
  t->spec_ = std::move(*spec);
  // No directory is no error here: the walk of the empty path reports it.
  if (t->root_.rootDir.empty()) log::Errorf("%s", crawler::ErrNoWorkingDirectory.message());
  return t;
}

Result<std::vector<std::string>> Terragrunt::DiscoverManifests() {
  log::Heading("Terragrunt");
  return discoverTerragruntManifests();
}

std::string Terragrunt::getToken() const { return spec_.Token.value_or(""); }

// Without a token the name is empty as well, so a configured Username alone produces no
// credentials. With a token and no Username the result is oauth2.
std::string Terragrunt::getUsername() const {
  if (getToken().empty()) return "";
  return spec_.Username.value_or("oauth2");
}

Result<std::vector<std::string>> searchTerragruntFiles(const std::string& root) {
  log::Debugf("Looking for Terragrunt modules in %q", root);
  std::vector<std::string> found;
  auto visit = [&](const std::string& path, const fs::DirEntry* entry, const Error&) -> Status {
    // The visitor returns success for entries it passes over, so the walk goes on. The lock file
    // is tested by name because it also ends in .hcl.
    if (entry == nullptr || entry->name == terraform::kLockFileName) return {};
    // The last dot decides: "terragrunt.hcl" is kept, while "terragrunt.hcl.bak" has the extension
    // .bak and is not.
    size_t dot = entry->name.rfind('.');
    if (dot != std::string::npos && entry->name.substr(dot) == ".hcl") found.push_back(path);
    return {};
  };
  if (auto st = core::pipeline::autodiscovery::fswalk::WalkDir(root, visit); !st) return fail(st.error());
  return found;
}

// The plain-literal path leaves locals unset, and getTerragruntManifest relies on this to know
// that the version stands in the source itself. On the other path locals is set even when it is
// empty. Functions and references that cannot be resolved with local alone make the call fail.
Result<evaluatedHcl> evaluateHcl(const std::string& rawSource, const std::string& content,
                                 const std::string& filename) {
  evaluatedHcl out;
  // A plain literal is its text; one with escapes or interpolation is evaluated.
  if (rawSource.size() >= 2 && rawSource.front() == '"' && rawSource.back() == '"' &&
      rawSource.find_first_of("${}\\") == std::string::npos) {
    out.source = strings::Trim(rawSource, "\"");
    return out;
  }
  auto expr = hcl::ParseExpressionTree(rawSource, filename);
  if (!expr) return fail(format("failed to construct expression from source %q: %v", rawSource, expr.error().message()));
  auto file = hcl::ParseWithExpressions(content, filename);
  if (!file) return fail(format("failed to parse hcl %q: %v", filename, file.error().message()));
  // Partial content picks out the locals blocks and tolerates all the others, such as terraform or
  // include.
  auto blocks = hcl::PartialContent(file->body, hcl::BodySchema{{{"locals", {}}}}, filename);
  if (!blocks) return fail(format("failed to get locals content %q: %v", filename, blocks.error().message()));
  std::map<std::string, Value> kept;
  for (const hcl::Block* b : *blocks) {
    auto attrs = hcl::JustAttributes(b->body, filename);
    if (!attrs) return fail(format("failed to get locals block content %q: %v", filename, attrs.error().message()));
    for (const hcl::Attribute* a : *attrs) {
      // Locals are read without variables: one built from another is left out.
      auto v = hcl::Evaluate(*a->expr, {}, filename);
      if (!v) {
        log::Debugf("Skipping attribute %s: %v", a->name, v.error().message());
        continue;
      }
      // With several locals blocks, a name defined again replaces the earlier value.
      kept[a->name] = std::move(*v);
    }
  }
  Value local = Value::object();
  std::map<std::string, std::string> locals;
  for (const auto& [name, v] : kept) {
    // Evaluation sees every local that could be read, numbers and lists included, while the
    // returned map keeps strings only, because the version is later searched for inside text.
    local[name] = v;
    if (v.is_string()) locals[name] = v.get<std::string>();
  }
  hcl::EvalContext ctx;
  ctx.variables = std::map<std::string, Value>{{"local", local}};
  // A source that refers to a local skipped above fails here, since that name is missing from the
  // local object.
  auto value = hcl::Evaluate(**expr, ctx, filename);
  if (!value) return fail(format("failed to evaluate source expression %q: %v", rawSource, value.error().message()));
  if (!value->is_string())
    return fail(format("failed to evaluate source expression %q: %v", rawSource,
                       value->is_null() ? std::string("the value is null, a string is required")
                                        : std::string("a string is required")));
  out.source = value->get<std::string>();
  out.locals = std::move(locals);
  return out;
}

std::string getSourceType(const std::string& source) {
  for (const auto& prefix : moduleSourceLocalPrefixes)
    if (source.starts_with(prefix)) return "local";
  if (source.starts_with(kPublicGitHubHost)) return "github";
  if (source.starts_with("git")) return "git";
  size_t sep = source.find("://");
  if (sep != std::string::npos) {
    std::string first = source.substr(0, sep);
    if (first == "tfr") return "registry";
    if (first == "https" || first == "http") return "http";
    // Here the text before :// is "hg::http" or "hg::https", so it did not equal http above; the
    // shared prefix covers both spellings.
    if (source.starts_with("hg::http")) return "mercurial";
    if (source.starts_with("s3::http")) return "s3";
    if (source.starts_with("gcs::http")) return "gcs";
  }
  return "";
}

Result<terragruntModuleSource> parseSourceUrl(const std::string& evaluatedSource, const std::string& rawSource,
                                              bool versionOptional) {
  terragruntModuleSource src;
  src.rawSource = rawSource;
  src.evaluatedSource = evaluatedSource;
  src.sourceType = getSourceType(evaluatedSource);
  if (src.sourceType.empty())
    return fail(format("could not get source type from source url %v", maskSource(evaluatedSource)));
  // Other types return with just the type and the two texts filled in. Their version stays empty,
  // and no error is raised even when a version is required.
  if (src.sourceType != "registry" && src.sourceType != "git" && src.sourceType != "github") return src;
  std::string text = evaluatedSource;
  if (src.sourceType == "git" && text.starts_with("git@")) text = replaceFirst(text, "git@", "git::ssh://");
  auto u = url::Parse(text);
  if (!u) {
    log::Warningf("prevent panic by handling failure parsing url %q: %v\n", maskSource(text),
                  maskSource(u.error().message()));
    return fail(Error(maskSource(u.error().message())));
  }
  auto query = url::ParseQuery(u->rawQuery);
  if (!query) {
    // maskSource recognises a key only after ? or &, and rawQuery has lost its question mark. One
    // is put in front so that the first value is masked too, then cut off again.
    log::Warningf("prevent panic by handling failure parsing query %q: %v\n", maskSource("?" + u->rawQuery).substr(1),
                  query.error().message());
    return fail(query.error());
  }
  std::string key = "ref";
  if (src.sourceType == "git") {
    auto parts = strings::Split(u->scheme + ":" + u->opaque, "://");
    if (parts.size() == 2) {
      src.protocol = parts[0];
      src.baseUrl = parts[1].substr(0, parts[1].find("//"));
    }
  } else if (src.sourceType == "registry") {
    std::string path = u->path.starts_with("/") ? u->path.substr(1) : u->path;
    src.baseUrl = u->host.empty() ? path : format("%s/%s", u->host, path);
    key = "version";
  } else {
    src.baseUrl = u->path;
  }
  src.version = query->Get(key);
  // One leading v is removed, so v1.2.0 is compared and filtered as 1.2.0. The v stays in the
  // source text, and getTerragruntManifest deals with it there.
  if (src.version.starts_with("v")) src.version.erase(0, 1);
  if (src.version.empty() && !versionOptional)
    return fail(format("could not get version from source url %v", maskSource(text)));
  return src;
}

// registryModule is set exactly for the type registry, and other code tests it on that basis. A
// failure to parse the registry address fails the call.
Result<terragruntModule> getModuleFromUrl(const std::string& evaluatedSource, const std::string& rawSource,
                                          bool versionOptional) {
  auto src = parseSourceUrl(evaluatedSource, rawSource, versionOptional);
  if (!src) return fail(src.error());
  terragruntModule m;
  m.source = std::move(*src);
  if (m.source.sourceType == "git") return m;
  if (m.source.sourceType == "registry") {
    auto addr = tfaddr::ParseModuleSource(m.source.baseUrl);
    if (!addr) {
      log::Warningf("prevent panic by handling failure parsing url %q: %v\n", maskSource(m.source.baseUrl),
                    addr.error().message());
      return fail(addr.error());
    }
    m.registryModule = std::move(*addr);
    return m;
  }
  // Such a module is still returned without an error, so callers must check the type themselves;
  // getTerragruntManifest does so first.
  log::Errorf("Unsupported source type %q", m.source.sourceType);
  return m;
}

// There are three outcomes: an error when the file cannot be read, parsed or evaluated, an empty
// optional when there is nothing to update, and a module. Only the first terraform block is looked
// at.
Result<std::optional<terragruntModule>> getTerragruntModule(const std::string& path, bool versionOptional) {
  auto content = core::pipeline::autodiscovery::fswalk::ReadFile(path);
  if (!content) return fail(content.error());
  auto file = resources::terraform::lock::ParseHcl(*content, path);
  if (!file) return fail(file.error());
  const hcl::Block* block = nullptr;
  for (const auto& b : file->body.blocks) {
    if (b.type == "terraform") {
      block = &b;
      break;
    }
  }
  if (block == nullptr) return std::optional<terragruntModule>{};
  const hcl::Attribute* source = hcl::FindAttribute(block->body, "source");
  if (source == nullptr) return std::optional<terragruntModule>{};
  // The expression is kept as written, with its quotes, because evaluateHcl uses them to recognise
  // a literal and getTerragruntManifest searches this text for the version.
  std::string raw = strings::TrimSpace(file->ExpressionText(*source));
  auto evaluated = evaluateHcl(raw, *content, path);
  if (!evaluated) return fail(evaluated.error());
  auto module = getModuleFromUrl(evaluated->source, raw, versionOptional);
  if (!module) return fail(module.error());
  if (evaluated->locals) module->hclContext = std::move(evaluated->locals);
  return std::optional<terragruntModule>(std::move(*module));
}

Result<std::vector<std::string>> Terragrunt::discoverTerragruntManifests() const {
  auto files = searchTerragruntFiles(crawler::SearchDir(root_.rootDir, spec_.RootDir));
  if (!files) return fail(files.error());
  auto found = common::VisitFiles(root_.rootDir, *files, [&](const common::FileAt& at, auto& manifests) {
    // The version is required here, so a git or registry source without ref or version ends as an
    // error in the debug log and yields no manifest.
    auto module = getTerragruntModule(at.path, false);
    if (!module) {
      log::Debugf("%s", module.error().message());
      return;
    }
    if (!*module) {
      log::Debugf("Skipping %q: no valid module found in it", at.path);
      return;
    }
    const terragruntModule& m = **module;
    // Ignore is applied before Only, so a module matched by both is dropped.
    if (!spec_.Ignore.empty()) {
      auto matched = spec_.Ignore.isMatchingRules(root_.rootDir, at.relPath, m);
      if (!matched) {
        // An unreadable rule drops the module instead of counting as no match, so a bad ignore key
        // does not let through what it was written to hold back.
        log::Debugf("skipping module %s due to: %s", m.source.String(), matched.error().message());
        return;
      }
      if (*matched) {
        log::Debugf("Ignoring file %q, as matching ignore rule(s)\n", at.relPath);
        return;
      }
    }
    if (!spec_.Only.empty()) {
      auto matched = spec_.Only.isMatchingRules(root_.rootDir, at.relPath, m);
      if (!matched) {
        log::Debugf("skipping module %s due to: %s", m.source.String(), matched.error().message());
        return;
      }
      if (!*matched) {
        log::Debugf("Ignoring provider file %q, as not matching only rule(s)\n", at.relPath);
        return;
      }
    }
    // The pattern is derived from the module's current version; a version the filter cannot work
    // with drops the file.
    auto pattern = root_.versionFilter.GreaterThanPattern(m.source.version);
    if (!pattern) {
      log::Debugf("skipping file %q due to: %s", at.relPath, pattern.error().message());
      return;
    }
    auto manifest = getTerragruntManifest(at.relPath, m, *pattern);
    if (!manifest) {
      log::Debugf("skipping module %s due to: %s", m.source.String(), manifest.error().message());
      return;
    }
    manifests.push_back(std::move(*manifest));
  });
  log::Infof("%v manifests identified", found.size());
  return found;
}

// Renders the manifest in two stages: it first finds which HCL attribute holds the version and
// what text surrounds it, then fills the template. The surrounding text becomes addprefix and
// addsuffix transformers, because the target replaces the attribute's whole value.
Result<std::string> Terragrunt::getTerragruntManifest(const std::string& relPath, const terragruntModule& module,
                                                      const std::string& pattern) const {
  // The template is parsed on the first call and shared by all later ones.
  static const crawler::ManifestTemplate parsed(manifestTemplate);
  const auto& src = module.source;
  if (src.sourceType != "git" && src.sourceType != "registry")
    return fail(format("unsupported source type: %q", src.sourceType));
  Value params = Value::object();
  std::string scmURL;
  if (src.sourceType == "git") {
    if (src.protocol.empty() || src.baseUrl.empty())
      return fail(format("git source %q has neither the forced form git::<scheme>://... nor the scp-like form",
                         maskSource(src.evaluatedSource)));
    scmURL = replaceFirst(format("%s://%s", src.protocol, src.baseUrl), "git::", "");
    if (!allowedScmScheme(scmURL))
      return fail(format("git source %q uses a transport that is not cloned (only https, http, ssh, git and file)",
                         maskSource(src.evaluatedSource)));
  }

  // Where the new version goes, and the text around it there.
  const std::string& raw = src.rawSource;
  const std::string& version = src.version;
  std::string targetPath = "terraform.source";
  std::pair<std::string, std::string> around;
  bool located = false;
  const bool hasLocals = module.hclContext && !module.hclContext->empty();
  const bool isTemplate = raw.find_first_of("${}") != std::string::npos;
  // The source is a bare reference. With source = local.src, the local src holds the whole
  // address, so the target becomes locals.src and the text around the version is taken from that
  // local's value. An expression that names no known string local is an error.
  if (hasLocals && !isTemplate) {
    std::string name = raw.starts_with("local.") ? raw.substr(6) : raw;
    auto it = module.hclContext->find(name);
    if (it == module.hclContext->end())
      return fail(format("could not infer which local to update base on rawSource %q", raw));
    targetPath = replaceFirst(raw, "local", "locals");
    around = aroundVersion(it->second, version);
    located = true;
  } else if (hasLocals) {
    // The source is a string with interpolation. For "h/r.git?ref=${local.tag}" with tag =
    // "1.2.0", the local equal to the version becomes the target locals.tag. Nothing surrounds the
    // version there, so around stays empty and no transformer is made.
    for (const auto& [name, text] : *module.hclContext) {
      if (text != version) continue;
      targetPath = "locals." + name;
      located = true;
      break;
    }
  }
  // The version stands in terraform.source itself. The raw text is used, not the evaluated one, so
  // an interpolation elsewhere in it stays as written in the prefix.
  if (!located) around = aroundVersion(strings::Trim(raw, "\""), version);
  auto& [prefix, suffix] = around;
  Value transformers = Value::array();
  if (!prefix.empty()) {
    if (src.sourceType == "git") {
      prefix = strings::Trim(prefix, "\"");
      // For git the v goes with the tag: left in the prefix, it would turn a tag returned as
      // v1.3.0 into vv1.3.0. Registry sources keep their prefix untouched.
      if (prefix.ends_with("v")) prefix.pop_back();
    }
    transformers.push_back({{"Kind", "addprefix"}, {"Value", sq(prefix)}});
  }
  // Text after the version (more query keys) is put back after the new one.
  if (!suffix.empty() && src.sourceType == "git") suffix = strings::Trim(suffix, "\"");
  if (!suffix.empty()) transformers.push_back({{"Kind", "addsuffix"}, {"Value", sq(suffix)}});

  const std::string display = module.ForDisplay();
  // For a registry module scmURL is still empty, so this is false and no credentials are filled
  // in.
  const bool https = scmURL.starts_with("https://");
  params["ActionID"] = sq(root_.actionID);
  params["TerragruntModulePath"] = sq(crawler::TargetPath(spec_.RootDir, root_.rootDir, relPath));
  // Needs no escaping: the check at the top leaves only the words git and registry.
  params["SourceType"] = src.sourceType;
  params["SourceTypeKind"] = src.sourceType == "git" ? "gittag" : "terraform/registry";
  params["Module"] = sq(display);
  const tfaddr::Module empty;
  // A git module has no registry address, so the empty one supplies blank values; the template
  // prints these fields for registry sources only.
  const tfaddr::Module& reg = module.registryModule ? *module.registryModule : empty;
  params["ModuleHost"] = sq(reg.host);
  params["ModuleNamespace"] = sq(reg.namespace_);
  params["ModuleName"] = sq(reg.name);
  params["ModuleTargetSystem"] = sq(reg.targetSystem);
  // Serves as both switch and name: the template writes the scms block and the scmid when it is
  // not empty, and uses the word as the identifier in both places.
  params["ModuleSourceScm"] = src.sourceType == "git" ? "module" : "";
  params["ModuleSourceScmUrl"] = sq(scmURL);
  // Credentials go only to repositories reached over TLS.
  params["Token"] = https ? sq(getToken()) : "";
  params["Username"] = https ? sq(getUsername()) : "";
  params["ScmID"] = sq(root_.scmID);
  // The name carries a template action for whoever reads the finished manifest, so the display
  // text goes through TemplateLiteral before it is placed beside that action.
  params["TargetName"] = crawler::InSingleQuotes(
      format("deps: bump %s to {{ source \"latestVersion\" }}", crawler::TemplateLiteral(display)));
  params["TargetPath"] = sq(targetPath);
  params["Transformers"] = transformers;
  params["VersionFilterKind"] = sq(root_.versionFilter.Kind);
  params["VersionFilterPattern"] = sq(pattern);
  params["VersionFilterRegex"] = sq(root_.versionFilter.Regex);
  auto out = parsed.Render(params);
  if (!out) {
    log::Debugf("%s", out.error().message());
    return fail(out.error());
  }
  return out;
}

}  // namespace korvatine::plugins::autodiscovery::terragrunt
