/*
 * Checks manifests against the schema and writes the JSON schemas themselves. Validation expands
 * each manifest set into files, loads them one by one and gathers schema findings and load
 * failures in one list, which is sorted, printed and counted only after the last file. Schema
 * generation runs one template function for three types and stops at the first failure.
 */
#include "pkg/core/engine/validate.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/compose/spec.hpp"
#include "pkg/core/engine/utils.hpp"
#include "pkg/core/jsonschema/jsonschema.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/registry/policyspec.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::engine {

namespace config = pipeline::config;

int reportProblems(std::vector<config::SchemaProblem> problems, bool strict) {
  // The sort is stable, so two findings on the same file and path keep the order in which they
  // were reported.
  std::stable_sort(problems.begin(), problems.end(), [](const auto& a, const auto& b) {
    if (a.File != b.File) return a.File < b.File;
    return a.Path < b.Path;
  });
  int errors = 0;
  for (const auto& p : problems) {
    if (p.Severity == config::SeverityError || strict) {
      log::Errorf("%s", p.String());
      ++errors;
    } else {
      log::Warningf("%s", p.String());
    }
  }
  return errors;
}

Status ValidateManifests(Engine& e, bool strict) {
  log::Title("Manifest Validation");
  std::vector<config::SchemaProblem> problems;
  int manifests = 0;
  for (size_t i = 0; i < e.Options.Manifests.size(); ++i) {
    // A set for which no manifest is detected is passed over; it becomes an error only if no set
    // yields a manifest.
    if (!e.detectManifests(i)) continue;
    const auto& set = e.Options.Manifests[i];
    auto [files, partials] = sanitizeKorvatineManifestFilePath(set.Manifests);
    for (const auto& file : files) {
      config::ManifestLoadOptions load = e.loadOptions(set, file, partials);
      load.CheckSchema = true;
      // The callback holds a reference to the local list, which outlives it because `load` ends
      // with each round of the loop.
      load.SchemaProblems = [&problems](const config::SchemaProblem& p) { problems.push_back(p); };
      auto loaded = config::New(load, e.Options.ManifestOptions, e.Options.PipelineIDs, e.Options.Labels);
      // This comes before the count, so a file of an unsupported type is neither a manifest nor a
      // problem. A directory holding only such files ends in ErrNoManifestDetected.
      if (!loaded && loaded.error().is(config::ErrConfigFileTypeNotSupported)) continue;
      ++manifests;
      if (!loaded)
        problems.push_back(
            config::SchemaProblem{file, 0, "", config::SeverityError, telemetry::SanitizeError(loaded.error())});
    }
  }
  if (manifests == 0) return fail(ErrNoManifestDetected);
  int errors = reportProblems(problems, strict);
  if (errors > 0) return fail(format("%d manifest problem(s) detected in %d manifest(s)", errors, manifests));
  // No errors were counted, so whatever is left in the list is a warning; in strict mode the list
  // must be empty here.
  if (!problems.empty()) log::Infof("\n%s %d warning(s) detected in %d manifest(s)", "⚠", problems.size(), manifests);
  else log::Infof("\n%s %d manifest(s) successfully validated", "✔", manifests);
  return {};
}

namespace {

template <class T>
Status generateOne(const std::string& baseID, const std::string& directory, const std::string& name,
                   const std::string& typeName) {
  auto id = url::Parse(baseID);
  if (!id) return fail(id.error());
  // An empty base path counts as "/", so the name "compose" gives the path "/compose".
  id->path = fs::Join({id->path.empty() ? "/" : id->path, name});
  // The raw form still belongs to the path before the join, so it is cleared.
  id->rawPath.clear();
  // The draft is a shared setting, not an argument of the schema, so it is set before generation
  // starts.
  jsonschema::SchemaVersion() = jsonschema::Draft04;
  jsonschema::Schema s{fs::Join(directory, name), id->String(), Value()};
  if (auto st = s.GenerateSchema<T>(typeName); !st) return st;
  log::Infof("```\n%s\n```\n", s.String());
  if (auto st = s.Save(); !st) return fail(format("unable to save schema - %s", st.error().message()));
  return {};
}

}  // namespace

Status GenerateSchema(const std::string& baseID, const std::string& directory) {
  log::Title("Json Schema");
  if (auto st = jsonschema::CloneCommentDirectory(); !st) return st;
  // Nothing was cloned, so there is no comment directory to remove afterwards.
  struct Step {
    const char* name;
    Status (*run)(const std::string&, const std::string&, const std::string&, const std::string&);
    const char* typeName;
  };
  const Step steps[] = {
      {"policy/manifest", &generateOne<config::Spec>, "Spec"},
      {"policy/metadata", &generateOne<registry::PolicySpec>, "PolicySpec"},
      {"compose", &generateOne<compose::Spec>, "Spec"},
  };
  // Schemas saved by earlier steps stay on disk when a later one fails.
  for (const auto& step : steps)
    if (auto st = step.run(baseID, directory, step.name, step.typeName); !st)
      return fail(format("unable to generate schema - %s", telemetry::SanitizeError(st.error())));
  return {};
}

}  // namespace korvatine::core::engine
