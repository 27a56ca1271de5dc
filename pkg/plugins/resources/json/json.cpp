// The json resource: construction, source and condition.

#include "pkg/plugins/resources/json/json.hpp"

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"

namespace korvatine::plugins::resources::json {

namespace fq = ::korvatine::plugins::utils::filequery;

const record::Fields<Spec>& Spec::fields() {
  using Shared = fq::SettingsFields<Spec>;
  static const record::Fields<Spec> f{
      Shared::Engine(),
      Shared::File("json"),
      Shared::Files("json"),
      Shared::Key("key is the selector of the value, such as dependencies.react (sift/v1) or "
                  "get(\"dependencies\").get(\"socket.io\") (sift)"),
      Shared::Value(),
      Shared::Query("values"),
      Shared::VersionFilter(),
      Shared::Multiple(),
  };
  return f;
}

Status Spec::Validate() const {
  return fq::ReportProblems(problems(ErrSpecFileUndefined, ErrSpecKeyUndefined), ErrWrongSpec);
}

Json::Json(Spec spec)
    : FileKind(std::move(spec), {"reading json file: %w",
                                 {true, "", "running multiple query: %w", "filtering information: %w"},
                                 "value %q, found in file %q, for key %q"}) {}

Result<std::unique_ptr<Json>> Json::New(const Value& value) {
  auto spec = core::pipeline::resource::DecodeSpec<Spec>(value);
  if (!spec) return fail(spec.error());
  fq::MigrateMultiple(spec->Multiple, spec->Key, spec->Query,
                      "the setting multiple is now deprecated. you should be using the parameter \"query\" which "
                      "allows you to specify an advanced query.");
  if (spec->File.starts_with("file://")) spec->File = spec->File.substr(7);
  std::unique_ptr<Json> j(new Json(std::move(*spec)));
  if (auto st = j->setUp([](const std::string& path) { return fq::FileContent("json", path); }); !st)
    return fail(st.error());
  return j;
}

record::Any Json::ReportConfig() {
  Spec shown = OnlyKeys(spec_, &Spec::Key, &Spec::Value, &Spec::Query, &Spec::VersionFilter);
  shown.File = redact::URL(spec_.File);
  for (const auto& f : spec_.Files) shown.Files.push_back(redact::URL(f));
  return record::Any::of(shown);
}

Status Json::condition(const std::string& source, const Resolver& resolver, bool& pass, std::string& message) {
  return fq::CompareFiles(contents_, resolver, engine_, spec_.Key, spec_.Query, spec_.Value, source,
                          "reading json file: %w", "Key", pass, message);
}

}  // namespace korvatine::plugins::resources::json
