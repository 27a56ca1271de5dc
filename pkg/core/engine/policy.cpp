/*
 * Carries out the compose and policy commands by checking and resolving their input here and
 * leaving the work to the compose, registry and scaffold packages. Compose validation has two
 * stages: the compose files themselves, then the manifests of the selected policies, which are
 * collected in the engine's options. A push resolves its paths against the file store and refuses
 * those that lie outside before it calls the registry. Each command logs a title first and reports
 * failure through its returned status.
 */
#include "pkg/core/engine/policy.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"
#include "pkg/core/compose/compose.hpp"
#include "pkg/core/engine/utils.hpp"
#include "pkg/core/engine/validate.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/registry/registry.hpp"
#include "pkg/core/scaffold/scaffold.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::engine {

namespace config = pipeline::config;

Status ValidateCompose(Engine& e, const ComposeValidateOptions& o) {
  log::Title("Compose Validation");
  auto validated = compose::Validate(o.File);
  if (!validated) return fail(validated.error());
  const auto& [found, files] = *validated;
  std::vector<config::SchemaProblem> problems;
  for (const auto& p : found)
    problems.push_back(config::SchemaProblem{p.File, 0, p.Path, p.Warning ? config::SeverityWarning : config::SeverityError,
                                             p.Message});
  // With `Strict`, warnings count as errors here, so a file with one warning and no error fails
  // with a count of 1.
  int errors = reportProblems(problems, o.Strict);
  if (errors > 0) return fail(format("%d compose problem(s) detected in %d compose file(s)", errors, files));
  if (!problems.empty()) log::Infof("\n%s %d warning(s) detected in %d compose file(s)", "⚠", problems.size(), files);
  else log::Infof("\n%s %d compose file(s) successfully validated", "✔", files);
  // Leaves before the policies are resolved, so the engine's manifest list stays untouched.
  if (o.ComposeOnly) return {};

  std::set<std::string> loaded;
  auto composes = compose::New(o.File, loaded);
  if (!composes) return fail(composes.error());
  std::vector<Error> kept;
  for (const auto& c : *composes) {
    std::vector<compose::Manifest> partial;
    // When some policies cannot be resolved, `partial` receives what could be, so those manifests
    // are still validated. The error is kept and fails the command at the end.
    auto sets = c.GetPolicies(o.DisableTLS, o.OnlyPolicyIDs, o.IgnoredPolicyIDs, &partial);
    if (!sets) {
      log::Errorf("%s", telemetry::SanitizeError(sets.error()));
      kept.push_back(sets.error());
    }
    for (auto& s : sets ? *sets : partial) e.Options.Manifests.push_back(std::move(s));
  }
  if (!e.Options.Manifests.empty()) {
    if (auto st = ValidateManifests(e, o.Strict); !st) kept.push_back(st.error());
  } else {
    // Selecting nothing is not a failure in itself; the result then depends on the resolution
    // errors kept above.
    log::Infof("No policy selected, no manifest to validate");
  }
  if (kept.empty()) return {};
  std::string text;
  for (size_t i = 0; i < kept.size(); ++i) text += (i ? "\n" : "") + kept[i].message();
  // The text joins the messages line by line, while wrapping the errors keeps them available as
  // causes.
  return fail(Error::wrapping(text, kept));
}

Status PullFromRegistry(const std::string& reference, bool disableTLS) {
  log::Title("Registry");
  auto files = registry::Pull(reference, disableTLS);
  if (!files) return fail(files.error());
  return {};
}

Status PushToRegistry(const std::vector<std::string>& manifests, const std::vector<std::string>& values,
                      bool disableTLS, bool overwrite, const PushDetails& d) {
  log::Title("Registry");
  auto root = fs::Abs(d.FileStore);
  if (!root) return fail(errorf("get absolute path of file store %q: %w", d.FileStore, root.error()));
  // Relative paths are taken from the file store, not from the working directory; absolute ones
  // stay as they are.
  auto under = [&](const std::string& p) { return fs::IsAbs(p) ? p : fs::Join(*root, p); };
  std::string policyFile = under(d.PolicyFile);
  std::vector<std::string> given;
  for (const auto& m : manifests) given.push_back(under(m));
  auto [files, partials] = sanitizeKorvatineManifestFilePath(given);
  std::vector<std::string> all = given;
  all.insert(all.end(), files.begin(), files.end());
  all.insert(all.end(), partials.begin(), partials.end());

  // Turns paths into ones relative to the store and stops at the first that leaves it. With the
  // store at /s, "../x" becomes /x and then "../x", which is refused. Testing for "../" with its
  // slash lets a name such as "..x" inside the store pass.
  auto relative = [&](const std::vector<std::string>& paths, const char* what) -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const auto& p : paths) {
      std::string abs = under(p);
      auto rel = fs::Rel(*root, abs);
      if (!rel) return fail(errorf("%s: %w", what, errorf("get path of %q relative to %q: %w", abs, *root, rel.error())));
      if (*rel == ".." || rel->starts_with("../"))
        return fail(errorf("%s: %w", what, Error(format("file %q is outside of %q", abs, *root))));
      out.push_back(*rel);
    }
    return out;
  };
  registry::PushInput in;
  // The lists are checked in a fixed order, so with several bad paths the error names the first
  // list that has one, headed by its label.
  auto m = relative(all, "manifests");
  if (!m) return fail(m.error());
  auto v = relative(values, "values");
  if (!v) return fail(v.error());
  auto s = relative(d.Secrets, "secrets");
  if (!s) return fail(s.error());
  auto a = relative(d.Assets, "assets");
  if (!a) return fail(a.error());
  // The policy file goes in as a rooted path, whereas the four lists are relative to `Root`.
  in.PolicyFile = policyFile;
  in.Manifests = *m;
  in.Values = *v;
  in.Secrets = *s;
  in.Assets = *a;
  in.References = d.References;
  in.DisableTLS = disableTLS;
  in.Root = *root;
  in.Overwrite = overwrite;
  return registry::Push(in);
}

Status Scaffold(const std::string& directory) {
  log::Title("Scaffold a new Korvatine policy");
  scaffold::Scaffold s;
  if (auto st = s.Run(directory); !st)
    return fail(format("unable to scaffold a new Korvatine policy - %s", st.error().message()));
  log::Infof("A new Korvatine policy has been scaffolded in %s", directory);
  return {};
}

}  // namespace korvatine::core::engine
