/*
 * Loads compose files with the files they include, and turns their policies into manifests ready
 * to run. New calls LoadFile, which parses one file and makes the paths of its policies absolute
 * or relative to that file, and then recurses into the includes, sharing one set of loaded paths.
 * GetPolicies later applies the environment of one compose file, selects policies by ID, pulls the
 * ones that name a remote policy and merges the file lists. Environment variables are set for the
 * whole process, so they outlast the call and are seen by compose files handled afterwards.
 */
#include "pkg/core/compose/compose.hpp"

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "lib/dotenv/dotenv.hpp"
#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/pipeline/config/schema.hpp"
#include "pkg/core/jsonschema/jsonschema.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/registry/registry.hpp"

namespace korvatine::core::compose {

// Off by default. When on, LoadFile logs schema problems as warnings; they do not make the load
// fail.
bool ValidateSchema = false;

namespace {

// Relative paths are taken from the compose file's directory, not the working directory:
// "values.yaml" in "deploy" becomes "deploy/values.yaml".
std::string resolve(const std::string& dir, const std::string& path) {
  if (fs::IsAbs(path)) return path;
  return fs::Join(dir, path);
}

void resolveAll(const std::string& dir, std::vector<std::string>& paths) {
  for (auto& p : paths) p = resolve(dir, p);
}

std::string joinLines(const std::vector<Error>& errs) {
  std::string out;
  for (size_t i = 0; i < errs.size(); ++i) out += (i ? "\n" : "") + errs[i].message();
  return out;
}

Result<std::string> inlineValuesText(const std::map<std::string, Value>& values) {
  Value v = Value::object();
  for (const auto& [k, x] : values) v[k] = x;
  // The YAML writer may throw; the exception is turned into an error here so that callers deal
  // with Results alone.
  try {
    return yaml::Marshal(v);
  } catch (const std::exception& e) {
    return fail(format("marshaling inline values: %s", e.what()));
  }
}

void logList(const char* label, const std::vector<std::string>& files) {
  if (files.empty()) {
    log::Debugf("\t%s: nothing detected", label);
  } else if (files.size() == 1) {
    log::Infof("\t%s: %q", label, files[0]);
  } else {
    // The extra "s" makes the label plural, so callers pass the singular, such as "manifest".
    log::Infof("\t%ss:", label);
    for (const auto& f : files) log::Infof("\t\t* %q", f);
  }
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

Status SetEnv(const Environments& env) {
  std::vector<Error> errs;
  // Existing variables are overwritten. A failure does not stop the loop, so the error lists each
  // variable that could not be set.
  for (const auto& [k, v] : env)
    if (::setenv(k.c_str(), v.c_str(), 1) != 0) errs.push_back(Error(format("setting %s: %s", k, fs::ErrnoText(errno))));
  if (!errs.empty()) return fail(format("error setting environment variables: %s", joinLines(errs)));
  return {};
}

Status SetEnv(const EnvFiles& files) {
  for (const auto& f : files) {
    auto vars = dotenv::ReadFile(f);
    if (!vars) return fail(format("error setting environment variables: %s", vars.error().message()));
    for (const auto& [k, v] : *vars) {
      // A variable that is already set wins, even if its value is empty. As a result the first
      // file to name a variable decides it, and values from the other SetEnv overload hold when
      // that one ran first.
      if (std::getenv(k.c_str())) continue;
      if (::setenv(k.c_str(), v.c_str(), 0) != 0)
        return fail(format("error setting environment variables: setting %s: %s", k, fs::ErrnoText(errno)));
    }
  }
  return {};
}

std::string GetDefaultComposeFilename() {
  std::string result = DefaultComposeFilename;
  // The deprecated name takes precedence when it exists, even beside the new one. With neither
  // file present the new name is returned, so the caller must still handle a file that cannot be
  // opened.
  if (fs::Exists(DeprecatedDefaultComposeFilename)) {
    log::Warningf("Deprecated default compose file %q detected. Please rename it to %q", DeprecatedDefaultComposeFilename,
                  DefaultComposeFilename);
    result = DeprecatedDefaultComposeFilename;
  }
  if (fs::Exists(DefaultComposeFilename) && result == DeprecatedDefaultComposeFilename)
    log::Warningf("Both default compose files %q and %q detected. Please remove %q to start using %q",
                  DeprecatedDefaultComposeFilename, DefaultComposeFilename, DeprecatedDefaultComposeFilename,
                  DefaultComposeFilename);
  return result;
}

namespace {

// The compose schema, built once; every later use shares the outcome.
Result<const jsonschema::Compiled*> composeSchema() {
  static std::once_flag once;
  static std::optional<jsonschema::Compiled> compiled;
  static Error error;
  std::call_once(once, [] {
    auto c = jsonschema::Compile(std::string(pipeline::config::SchemaBaseID) + "compose",
                                 record::jsonSchema<compose::Spec>());
    if (c) compiled = std::move(*c);
    else error = c.error();
  });
  if (!compiled) return fail(error);
  // Points into the function's static storage, so it stays valid after the return and the caller
  // must not free it.
  return &*compiled;
}

}  // namespace

Result<std::vector<jsonschema::Problem>> SchemaProblems(const Value& value) {
  auto schema = composeSchema();
  if (!schema) return fail(schema.error());
  return jsonschema::Validate(**schema, jsonschema::NormalizeValue(value));
}

Result<compose::Spec> LoadFile(const std::string& path) {
  // Catches a missing or unreadable file early to give it an "opening" message. Other causes fall
  // through to the read below, which reports them itself.
  if (::access(path.c_str(), R_OK) != 0 && (errno == ENOENT || errno == EACCES))
    return fail(format("opening Korvatine compose file %q: %s", path, fs::PathError("open", path, errno).message()));
  auto content = fs::ReadRegularFile(path);
  if (!content) return fail(format("reading Korvatine compose file %q: %s", path, content.error().message()));
  auto docs = yaml::DecodeAllInto<compose::Spec>(*content);
  if (!docs) return fail(format("parsing Korvatine compose file %q: %s", path, docs.error().message()));
  // Only the first YAML document counts; a file without documents gives a default spec.
  compose::Spec spec = docs->empty() ? compose::Spec{} : docs->front();
  if (ValidateSchema) {
    // The text is decoded a second time as a plain value, because the schema is checked against
    // the data as written and not against the filled-in spec.
    auto value = yaml::Decode(*content);
    if (value) {
      auto problems = SchemaProblems(*value);
      if (!problems) log::Debugf("%s", problems.error().message());
      else
        for (const auto& p : *problems) log::Warningf("%s %s", path, p.String());
    }
  }
  std::string dir = fs::Dir(path);
  // Env files and the lists of each policy are resolved here. The values and secrets shared by the
  // policies stay as written until GetPolicies, and includes until New.
  resolveAll(dir, spec.EnvFiles);
  for (size_t i = 0; i < spec.Policies.size(); ++i) {
    auto& p = spec.Policies[i];
    // A nameless policy gets a name from its position, counted from 0, so that log lines and
    // errors can refer to it.
    if (p.Name.empty()) p.Name = p.Policy.empty() ? format("policy-%d - local", i) : format("policy-%d- %s", i, p.Policy);
    resolveAll(dir, p.Config);
    resolveAll(dir, p.Values);
    resolveAll(dir, p.Secrets);
  }
  return spec;
}

Result<std::vector<Compose>> New(const std::string& path, std::set<std::string>& loaded) {
  // This ends include cycles, and also means a file included from two places contributes once,
  // where it is reached first. The empty list is not an error.
  if (loaded.count(path)) {
    log::Debugf("Compose file %q already loaded, skipping to avoid circular reference", path);
    return std::vector<Compose>{};
  }
  // Must come before the includes are followed: if a file includes itself, directly or through
  // others, the nested call has to find it here.
  loaded.insert(path);
  log::Infof("Loading compose file: %q", path);
  auto spec = LoadFile(path);
  if (!spec) return fail(spec.error());
  if (!spec->Name.empty()) log::Infof("\tName: %q", spec->Name);
  if (spec->Policies.size() == 1) {
    log::Infof("One policy detected:\n\t* Policy: %s", spec->Policies[0].Name);
  } else if (spec->Policies.size() > 1) {
    log::Infof("%d policies detected:", spec->Policies.size());
    for (size_t i = 0; i < spec->Policies.size(); ++i) log::Infof("\t* Policy %d: %q", i, spec->Policies[i].Name);
  }
  // The file itself comes first, then each include with its own includes. If A includes B and C,
  // and B includes D, the result is A, B, D, C.
  std::vector<Compose> out{Compose{*spec, path, spec->Name}};
  std::vector<Error> errs;
  for (const auto& inc : spec->Include) {
    auto sub = New(resolve(fs::Dir(path), inc), loaded);
    if (!sub) {
      // The remaining includes are still tried, so one run reports the errors of several; any
      // error then fails the whole load.
      errs.push_back(sub.error());
      continue;
    }
    for (auto& c : *sub) out.push_back(std::move(c));
  }
  if (!errs.empty()) return fail(format("included compose files errors: %s", joinLines(errs)));
  return out;
}

Result<std::vector<Manifest>> Compose::GetPolicies(bool disableTLS, const std::vector<std::string>& policyIDs,
                                                   const std::vector<std::string>& ignorePolicyIDs,
                                                   std::vector<Manifest>* partial) const {
  std::vector<Error> errs;
  // Explicit variables go before env files, because env files leave variables that are already set
  // alone. Swapped, the explicit ones would still overwrite, but env files could no longer see
  // them as set.
  if (auto st = SetEnv(spec.Environments); !st) errs.push_back(st.error());
  if (auto st = SetEnv(spec.EnvFiles); !st) errs.push_back(st.error());
  std::string globalInline;
  if (spec.ValuesInline) {
    auto text = inlineValuesText(*spec.ValuesInline);
    if (!text) errs.push_back(Error(format("parsing global inline values: %s", text.error().message())));
    else globalInline = *text;
  }
  std::string dir = fs::Dir(file);
  // Works on copies, since the method is const and may be called again; resolving in place would
  // apply the directory twice.
  std::vector<std::string> values = spec.Values, secrets = spec.Secrets;
  resolveAll(dir, values);
  resolveAll(dir, secrets);
  // Errors in the shared settings stop here, before a policy is pulled, and leave `partial`
  // untouched.
  if (!errs.empty()) return fail(format("compose file %q errors: %s", name, joinLines(errs)));

  std::vector<Manifest> sets;
  for (const auto& p : spec.Policies) {
    // Checked before the list of wanted IDs, so an ID in both lists is skipped. A policy without
    // an ID cannot be ignored this way.
    if (!ignorePolicyIDs.empty() && !p.ID.empty() && contains(ignorePolicyIDs, p.ID)) {
      log::Debugf("Policy %q is ignored, skipping", p.Name);
      continue;
    }
    // An empty list means no restriction; otherwise a policy runs only if its ID is listed.
    if (!policyIDs.empty()) {
      if (p.ID.empty()) {
        log::Debugf(
            "Policy %q does not have an ID, skipping because only policies with IDs can be executed when the list of "
            "policies to execute is not empty",
            p.Name);
        continue;
      }
      if (!contains(policyIDs, p.ID)) {
        log::Debugf("Policy %q is not in the list of policies to execute, skipping", p.Name);
        continue;
      }
    }
    if (p.IsZero()) continue;
    log::Infof("\nInitializing policy: %q\n", p.Name);
    Manifest set;
    if (!p.Policy.empty()) {
      auto pulled = registry::Pull(p.Policy, disableTLS);
      if (!pulled) {
        // A failed pull leaves out this policy and goes on with the next, so the final error
        // covers them together.
        errs.push_back(Error(format("pulling policy %q: %s", p.Policy, pulled.error().message())));
        continue;
      }
      set.Manifests = pulled->Manifests;
      set.Values = pulled->Values;
      set.Secrets = pulled->Secrets;
    }
    // The order is fixed: files from the pulled policy, then those shared by the compose file,
    // then the policy's own. Manifests have no shared part.
    set.Manifests.insert(set.Manifests.end(), p.Config.begin(), p.Config.end());
    set.Values.insert(set.Values.end(), values.begin(), values.end());
    set.Values.insert(set.Values.end(), p.Values.begin(), p.Values.end());
    set.Secrets.insert(set.Secrets.end(), secrets.begin(), secrets.end());
    set.Secrets.insert(set.Secrets.end(), p.Secrets.begin(), p.Secrets.end());
    logList("manifest", set.Manifests);
    logList("value", set.Values);
    logList("secret", set.Secrets);
    // Inline values follow the same order, the shared text before the policy's own, as separate
    // entries and not merged.
    if (!globalInline.empty()) set.ValuesInline.push_back(globalInline);
    if (p.ValuesInline) {
      auto text = inlineValuesText(*p.ValuesInline);
      if (!text) {
        errs.push_back(Error(format("parsing inline values for policy %q: %s", p.Name, text.error().message())));
        continue;
      }
      set.ValuesInline.push_back(*text);
    }
    sets.push_back(std::move(set));
  }
  if (!errs.empty()) {
    // The caller can go on with the policies that did build. On success `partial` is not written,
    // and the result itself holds the list.
    if (partial) *partial = sets;
    return fail(format("policies errors: %s", joinLines(errs)));
  }
  return sets;
}

}  // namespace korvatine::core::compose
