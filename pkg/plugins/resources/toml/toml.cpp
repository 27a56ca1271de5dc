// The toml resource: construction, source and condition.

#include "pkg/plugins/resources/toml/toml.hpp"

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"

namespace korvatine::plugins::resources::toml {

namespace fq = ::korvatine::plugins::utils::filequery;

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  using Shared = fq::SettingsFields<S>;
  static const record::Fields<S> f{
      Shared::Engine(),
      Shared::File("toml"),
      Shared::Files("toml"),
      Shared::Query("values"),
      Shared::Key("key is the selector of the value, such as package.version (sift/v1) or "
                  "get(\"dependencies\").get(\"serde\").version (sift)"),
      Shared::Value(),
      Shared::Multiple(),
      Shared::VersionFilter(),
      field("CreateMissingKey", &S::CreateMissingKey)
          .doc("createmissingkey makes a sift/v1 target create the key when the file lacks it")
          .omitEmpty(),
  };
  return f;
}

Status Spec::Validate() const {
  auto found = problems(ErrSpecFileUndefined, ErrSpecKeyUndefined);
  std::string engine = fq::ResolveEngine(Engine);
  if (engine == fq::EngineV3 && CreateMissingKey)
    found.push_back(format("engine %q does not support the parameter \"createmissingkey\"", engine));
  return fq::ReportProblems(found, ErrWrongSpec);
}

Toml::Toml(Spec spec)
    : FileKind(std::move(spec), {"reading toml file: %w",
                                 {false, "running query: %w", "running multiple query: %w", "filtering result: %w"},
                                 "value %q, found in file %q, for key %q'"}) {}

Result<std::unique_ptr<Toml>> Toml::New(const Value& value) {
  auto spec = core::pipeline::resource::DecodeSpec<Spec>(value);
  if (!spec) return fail(spec.error());
  fq::MigrateMultiple(spec->Multiple, spec->Key, spec->Query,
                      "the setting 'multiple' is now deprecated. you should be be using the parameter \"query\" "
                      "which allows you to specify an advanced query.");
  if (spec->File.starts_with("file://")) spec->File = spec->File.substr(7);
  std::unique_ptr<Toml> t(new Toml(std::move(*spec)));
  if (auto st = t->setUp([](const std::string& path) { return fq::FileContent("toml", path); }); !st)
    return fail(st.error());
  return t;
}

record::Any Toml::ReportConfig() {
  Spec shown = spec_;
  shown.File = redact::URL(spec_.File);
  for (auto& f : shown.Files) f = redact::URL(f);
  return record::Any::of(shown);
}

Status Toml::condition(const std::string& source, const Resolver& resolver, bool& pass, std::string& message) {
  return fq::CompareFiles(contents_, resolver, engine_, spec_.Key, spec_.Query, spec_.Value, source,
                          "reading toml file: %w", "key", pass, message);
}

}  // namespace korvatine::plugins::resources::toml
