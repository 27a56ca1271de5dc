// Loading the manifest sets: default manifests, manifest files and partial
// files, the loader, search-SCM expansion and one pipeline per document.

#include <algorithm>

#include "lib/format/format.hpp"
#include "pkg/core/engine/engine.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/engine/search.hpp"
#include "pkg/core/engine/utils.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/result/result.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::engine {

namespace config = pipeline::config;

namespace {

reports::Report failedLoadReport(const std::string& name, const std::string& err) {
  reports::Report r;
  r.Name = name;
  r.Result = result::FAILURE;
  r.Err = err;
  return r;
}

}  // namespace

std::string withFileContext(const std::string& file, const std::vector<std::string>& partials, const Error& err) {
  std::string text = telemetry::SanitizeError(err);
  if (!partials.empty())
    return format("%s:\n* Partial files:\n\t* %s\n* Error:\n\t%s", file, strings::Join(partials, "\n\t* "),
                  strings::ReplaceAll(text, "\n", "\n\t"));
  return format("%s:\n%s", file, text);
}

Error combineLoadErrors(const std::vector<Error>& errors) {
  for (const auto& e : errors)
    if (e.is(ErrNoManifestDetected)) return e;
  std::string text = "failed loading pipeline(s)";
  for (const auto& e : errors) text = format("%s\n\t* %s", text, strings::ReplaceAll(e.message(), "\n", "\n\t\t"));
  return Error::wrapping(text, errors);
}

bool Engine::detectManifests(size_t set) {
  return detectDefaultManifests(Options.Manifests[set], config::Experimental);
}

Result<std::vector<config::Config>> expandSCMConfigurations(std::vector<config::Config> documents, size_t k,
                                                            const std::string& scmID, const std::string& kind,
                                                            const std::vector<record::Any>& specs) {
  if (specs.empty()) {
    std::string searchKind = documents[k].Spec.SCMs.at(scmID).Kind;
    return fail(format("no scm discovered for %s scm %q", searchKind, scmID));
  }
  const config::Config original = documents[k];
  for (size_t i = 0; i < specs.size(); ++i) {
    config::Config copy = original;  // every map of the copy is a map of its own
    auto& entry = copy.Spec.SCMs[scmID];
    entry.Kind = kind;
    entry.Spec = specs[i];
    if (i == 0) documents[k] = std::move(copy);
    else documents.push_back(std::move(copy));
  }
  return documents;
}

Status Engine::expandSearchScms(std::vector<config::Config>& documents) {
  const auto& searchKinds = SearchKindNames();
  for (size_t k = 0; k < documents.size(); ++k) {
    const auto scms = documents[k].Spec.SCMs;  // the entries before this document's own expansion
    for (const auto& [id, entry] : scms) {
      std::string kind = strings::ToLowerASCII(entry.Kind);
      if (std::find(searchKinds.begin(), searchKinds.end(), kind) == searchKinds.end()) continue;
      log::Debugf("Processing %s scm %q for potential multiple repository discovery", kind, id);

      auto row = FindSearchKind(kind);
      if (!row)
        return fail(errorf("unable to instantiate %s scm %q: %w", kind, id,
                           Error(format("the %s scm is not available in this build", kind))));
      auto search = row->New(entry.Spec);
      if (!search) return fail(errorf("unable to instantiate %s scm %q: %w", kind, id, search.error()));
      auto specs = (*search)->ScmsGenerator(pipeline::resource::Context{});
      if (!specs) return fail(errorf("unable to generate scm specs for %s scm %q: %w", kind, id, specs.error()));

      auto expanded = expandSCMConfigurations(std::move(documents), k, id, row->Replacement, *specs);
      if (!expanded) return fail(expanded.error());
      documents = std::move(*expanded);

      for (size_t i = 1; i < specs->size(); ++i) {
        auto [first, second] = row->Repository ? row->Repository((*specs)[i]) : std::pair<std::string, std::string>{};
        log::Debugf("%s scm %q added new pipeline configuration for repository %s/%s", kind, id, first, second);
      }
    }
  }
  return {};
}

config::ManifestLoadOptions Engine::loadOptions(const manifest::Manifest& set, const std::string& file,
                                               const std::vector<std::string>& partials) const {
  config::ManifestLoadOptions load;
  load.ManifestFile = file;
  load.PartialFiles = partials;
  load.ValuesFiles = set.Values;
  load.ValuesInline = set.ValuesInline;
  load.SecretsFiles = set.Secrets;
  load.DisableTemplating = Options.Config.DisableTemplating;
  return load;
}

bool Engine::loadManifestFile(const manifest::Manifest& set, const std::string& file,
                              const std::vector<std::string>& partials, std::vector<Error>& errors, Error& stop) {
  config::ManifestLoadOptions load = loadOptions(set, file, partials);
  load.CheckSchema = Options.Config.CheckSchema;
  load.SchemaCheck = Options.Config.SchemaCheck;

  auto documents = config::New(load, Options.ManifestOptions, Options.PipelineIDs, Options.Labels);
  if (!documents) {
    if (documents.error() == config::ErrConfigFileTypeNotSupported) return true;
    std::string text = withFileContext(file, partials, documents.error());
    errors.push_back(Error::wrapping(text, {documents.error()}));
    Reports.push_back(failedLoadReport(format("Loading manifest %q", file), text));
    return true;
  }
  if (documents->empty()) {
    log::Debugf("No valid manifest detected for %q", file);
    return true;
  }

  if (auto st = expandSearchScms(*documents); !st) {
    stop = st.error();
    // The file's documents are not loaded: say so in its report.
    Reports.push_back(failedLoadReport(format("Loading manifest %q", file),
                                       withFileContext(file, partials, st.error())));
    return false;
  }
  log::Debugf("Loaded %d pipeline configuration(s) from %q", documents->size(), file);

  for (auto& doc : *documents) {
    auto copy = std::make_shared<config::Config>(doc);
    auto p = std::make_shared<pipeline::Pipeline>();
    if (auto st = p->Init(copy, Options.Pipeline); !st) {
      std::string text = withFileContext(file, partials, st.error());
      errors.push_back(Error::wrapping(text, {st.error()}));
      Reports.push_back(failedLoadReport("", text));
      continue;
    }
    AddPipeline(std::move(p), std::move(copy));
  }
  return true;
}

Status Engine::LoadConfigurations() {
  if (auto st = Options.ManifestOptions.Validate(); !st)
    return fail(errorf("invalid manifest options: %w", st.error()));

  std::vector<Error> errors;
  size_t emptySets = 0;
  Error stop;
  // Files not loaded because a search scm failed before them; each gets a report.
  std::vector<std::string> unloaded;

  for (size_t i = 0; i < Options.Manifests.size(); ++i) {
    if (!detectManifests(i)) {
      ++emptySets;
      continue;
    }
    const auto& set = Options.Manifests[i];
    std::vector<unreadablePath> unreadable;
    auto [files, partials] = sanitizeKorvatineManifestFilePath(set.Manifests, stop.empty() ? &unreadable : nullptr);
    if (!stop.empty()) {
      unloaded.insert(unloaded.end(), files.begin(), files.end());
      continue;
    }
    for (const auto& u : unreadable) {
      std::string text = format("%s:\n%s", u.path, telemetry::SanitizeError(u.error));
      errors.push_back(Error::wrapping(text, {u.error}));
      Reports.push_back(failedLoadReport(format("Loading manifest %q", u.path), text));
    }
    for (const auto& file : files) {
      if (!stop.empty()) {
        unloaded.push_back(file);
        continue;
      }
      loadManifestFile(set, file, partials, errors, stop);
    }
  }

  if (!stop.empty()) {
    for (const auto& file : unloaded)
      Reports.push_back(failedLoadReport(
          format("Loading manifest %q", file),
          format("%s:\nnot loaded: an earlier search scm failed: %s", file, telemetry::SanitizeError(stop))));
    return fail(stop);
  }

  if (emptySets == Options.Manifests.size()) errors.push_back(ErrNoManifestDetected);
  if (errors.empty()) return {};
  return fail(combineLoadErrors(errors));
}

}  // namespace korvatine::core::engine
