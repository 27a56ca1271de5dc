// The toml resource: construction, source and condition.

#include "pkg/plugins/resources/toml/toml.hpp"

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::toml {

namespace log = ::korvatine::core::log;
namespace fq = ::korvatine::plugins::utils::filequery;
using core::pathresolver::Resolver;

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  static const record::Fields<S> f{
      field("Engine", &S::Engine)
          .doc("engine is the query engine generation: \"sift\" (or \"sift/v3\"), or the deprecated \"sift/v2\" "
               "and \"sift/v1\" (the default)")
          .omitEmpty(),
      field("File", &S::File).doc("file is the toml file: a path or, for sources and conditions, an http(s) address").omitEmpty(),
      field("Files", &S::Files).doc("files are several toml files; they exclude file").omitEmpty(),
      field("Query", &S::Query).doc("query is a sift/v1 selector that may match many values").omitEmpty(),
      field("Key", &S::Key)
          .doc("key is the selector of the value, such as package.version (sift/v1) or "
               "get(\"dependencies\").get(\"serde\").version (sift)")
          .omitEmpty(),
      field("Value", &S::Value).doc("value is expected or written in place of the source's value").omitEmpty(),
      field("Multiple", &S::Multiple).hidden().omitEmpty(),
      field("VersionFilter", &S::VersionFilter).doc("versionfilter picks one value out of many matches").omitEmpty(),
      field("CreateMissingKey", &S::CreateMissingKey)
          .doc("createmissingkey makes a sift/v1 target create the key when the file lacks it")
          .omitEmpty(),
  };
  return f;
}

Status Spec::Validate() const {
  auto problems = fq::SpecProblems(Engine, !File.empty(), !Files.empty(), !Key.empty(), !Query.empty(),
                                   ErrSpecFileUndefined, ErrSpecKeyUndefined, ErrSpecFileAndFilesDefined);
  std::string engine = fq::ResolveEngine(Engine);
  if (engine == fq::EngineV3 && CreateMissingKey)
    problems.push_back(format("engine %q does not support the parameter \"createmissingkey\"", engine));
  return fq::ReportProblems(problems, ErrWrongSpec);
}

Result<std::unique_ptr<Toml>> Toml::New(const Value& value) {
  auto spec = record::decodeAs<Spec>(value);
  if (!spec) return fail(spec.error());
  if (auto st = spec->Validate(); !st) return fail(st.error());
  fq::MigrateMultiple(spec->Multiple, spec->Key, spec->Query,
                      "the setting 'multiple' is now deprecated. you should be be using the parameter \"query\" "
                      "which allows you to specify an advanced query.");
  if (spec->File.starts_with("file://")) spec->File = spec->File.substr(7);
  std::unique_ptr<Toml> t(new Toml(std::move(*spec)));
  auto [filter, st] = t->spec_.VersionFilter.Init();
  if (!st) return fail(st.error());
  t->versionFilter_ = filter;
  t->engine_ = fq::ResolveEngine(t->spec_.Engine);
  fq::WarnIfDeprecated(t->engine_);
  if (!t->spec_.File.empty()) t->contents_.emplace_back("toml", t->spec_.File);
  else
    for (const auto& f : t->spec_.Files) t->contents_.emplace_back("toml", f);
  return t;
}

record::Any Toml::ReportConfig() {
  Spec shown = spec_;
  shown.File = redact::URL(spec_.File);
  for (auto& f : shown.Files) f = redact::URL(f);
  return record::Any::of(shown);
}

Status Toml::Source(const core::pipeline::resource::Context&, const Resolver& resolver, core::result::Source& result) {
  return fq::Masked(source(resolver, result), result.Description);
}

Status Toml::source(const Resolver& resolver, core::result::Source& result) {
  if (auto st = fq::CheckSource(contents_.size(), engine_, spec_.Query, spec_.VersionFilter,
                                ErrSpecVersionFilterRequireMultiple);
      !st)
    return st;
  fq::FileContent file = contents_.front();
  if (auto st = file.Read(resolver); !st) return fail(errorf("reading toml file: %w", st.error()));
  auto found = fq::SourceValue(file, engine_, spec_.Key, spec_.Query, versionFilter_,
                               {false, "running query: %w", "running multiple query: %w", "filtering result: %w"});
  if (!found) return fail(found.error());
  result.Information = found->first;
  result.Result = core::result::SUCCESS;
  result.Description = format("value %q, found in file %q, for key %q'", found->first, file.FilePath, found->second);
  return {};
}

Status Toml::Condition(const core::pipeline::resource::Context&, const std::string& source,
                       core::pipeline::scm::ScmHandler*, const Resolver& resolver, bool& pass, std::string& message) {
  return fq::Masked(condition(source, resolver, pass, message), message);
}

Status Toml::condition(const std::string& source, const Resolver& resolver, bool& pass, std::string& message) {
  return fq::CompareFiles(contents_, resolver, engine_, spec_.Key, spec_.Query, spec_.Value, source,
                          "reading toml file: %w", "key", pass, message);
}

}  // namespace korvatine::plugins::resources::toml
