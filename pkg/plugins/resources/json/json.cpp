// The json resource: construction, source and condition.

#include "pkg/plugins/resources/json/json.hpp"

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::json {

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
      field("File", &S::File).doc("file is the json file: a path or, for sources and conditions, an http(s) address").omitEmpty(),
      field("Files", &S::Files).doc("files are several json files; they exclude file").omitEmpty(),
      field("Key", &S::Key)
          .doc("key is the selector of the value, such as dependencies.react (sift/v1) or "
               "get(\"dependencies\").get(\"socket.io\") (sift)")
          .omitEmpty(),
      field("Value", &S::Value).doc("value is expected or written in place of the source's value").omitEmpty(),
      field("Query", &S::Query).doc("query is a sift/v1 selector that may match many values").omitEmpty(),
      field("VersionFilter", &S::VersionFilter).doc("versionfilter picks one value out of many matches").omitEmpty(),
      field("Multiple", &S::Multiple).hidden().omitEmpty(),
  };
  return f;
}

Status Spec::Validate() const {
  return fq::ReportProblems(fq::SpecProblems(Engine, !File.empty(), !Files.empty(), !Key.empty(), !Query.empty(),
                                             ErrSpecFileUndefined, ErrSpecKeyUndefined, ErrSpecFileAndFilesDefined),
                            ErrWrongSpec);
}

Result<std::unique_ptr<Json>> Json::New(const Value& value) {
  auto spec = record::decodeAs<Spec>(value);
  if (!spec) return fail(spec.error());
  if (auto st = spec->Validate(); !st) return fail(st.error());
  fq::MigrateMultiple(spec->Multiple, spec->Key, spec->Query,
                      "the setting multiple is now deprecated. you should be using the parameter \"query\" which "
                      "allows you to specify an advanced query.");
  if (spec->File.starts_with("file://")) spec->File = spec->File.substr(7);
  std::unique_ptr<Json> j(new Json(std::move(*spec)));
  auto [filter, st] = j->spec_.VersionFilter.Init();
  if (!st) return fail(st.error());
  j->versionFilter_ = filter;
  j->engine_ = fq::ResolveEngine(j->spec_.Engine);
  fq::WarnIfDeprecated(j->engine_);
  if (!j->spec_.File.empty()) j->contents_.emplace_back("json", j->spec_.File);
  else
    for (const auto& f : j->spec_.Files) j->contents_.emplace_back("json", f);
  return j;
}

record::Any Json::ReportConfig() {
  Spec shown;
  shown.File = redact::URL(spec_.File);
  for (const auto& f : spec_.Files) shown.Files.push_back(redact::URL(f));
  shown.Key = spec_.Key;
  shown.Value = spec_.Value;
  shown.Query = spec_.Query;
  shown.VersionFilter = spec_.VersionFilter;
  return record::Any::of(shown);
}

Status Json::Source(const core::pipeline::resource::Context&, const Resolver& resolver, core::result::Source& result) {
  return fq::Masked(source(resolver, result), result.Description);
}

Status Json::source(const Resolver& resolver, core::result::Source& result) {
  if (auto st = fq::CheckSource(contents_.size(), engine_, spec_.Query, spec_.VersionFilter,
                                ErrSpecVersionFilterRequireMultiple);
      !st)
    return st;
  fq::FileContent file = contents_.front();
  if (auto st = file.Read(resolver); !st) return fail(errorf("reading json file: %w", st.error()));
  auto found = fq::SourceValue(file, engine_, spec_.Key, spec_.Query, versionFilter_,
                               {true, "", "running multiple query: %w", "filtering information: %w"});
  if (!found) return fail(found.error());
  result.Information = found->first;
  result.Result = core::result::SUCCESS;
  result.Description = format("value %q, found in file %q, for key %q", found->first, file.FilePath, found->second);
  return {};
}

Status Json::Condition(const core::pipeline::resource::Context&, const std::string& source,
                       core::pipeline::scm::ScmHandler*, const Resolver& resolver, bool& pass, std::string& message) {
  return fq::Masked(condition(source, resolver, pass, message), message);
}

Status Json::condition(const std::string& source, const Resolver& resolver, bool& pass, std::string& message) {
  return fq::CompareFiles(contents_, resolver, engine_, spec_.Key, spec_.Query, spec_.Value, source,
                          "reading json file: %w", "Key", pass, message);
}

}  // namespace korvatine::plugins::resources::json
