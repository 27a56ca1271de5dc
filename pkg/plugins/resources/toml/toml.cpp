// The toml resource: construction, source and condition.

#include "pkg/plugins/resources/toml/toml.hpp"

#include "lib/format/format.hpp"
#include "lib/query/selector.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/redact/redact.hpp"

namespace korvatine::plugins::resources::toml {

namespace log = ::korvatine::core::log;
namespace fq = ::korvatine::plugins::utils::filequery;
using utils::pathresolver::Resolver;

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
  std::vector<std::string> problems;
  if (File.empty() && Files.empty()) problems.push_back(ErrSpecFileUndefined.message());
  if (Key.empty() && Query.empty()) problems.push_back(ErrSpecKeyUndefined.message());
  if (!File.empty() && !Files.empty()) problems.push_back(ErrSpecFileAndFilesDefined.message());
  std::string engine = fq::ResolveEngine(Engine);
  if ((engine == fq::EngineV2 || engine == fq::EngineV3) && !Query.empty() && Key.empty())
    problems.push_back(format("engine %q requires the parameter \"key\" over \"query\"", engine));
  if (engine == fq::EngineV3 && CreateMissingKey)
    problems.push_back(format("engine %q does not support the parameter \"createmissingkey\"", engine));
  for (const auto& p : problems) log::Errorf("%s", p);
  if (!problems.empty()) return fail(ErrWrongSpec);
  return {};
}

Result<std::unique_ptr<Toml>> Toml::New(const Value& value) {
  auto spec = record::decodeAs<Spec>(value);
  if (!spec) return fail(spec.error());
  if (auto st = spec->Validate(); !st) return fail(st.error());
  if (spec->Multiple) {
    log::Warningf(
        "the setting 'multiple' is now deprecated. you should be be using the parameter \"query\" which allows you "
        "to specify an advanced query.");
    if (!spec->Key.empty() && spec->Query.empty()) {
      log::Infof("Instead of using the parameter key %q combined with multiple, we converted your setting to use the "
                 "parameter query %q",
                 spec->Key, spec->Key);
      spec->Query = spec->Key;
      spec->Key.clear();
      spec->Multiple = false;
    }
  }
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
  shown.File = utils::redact::URL(spec_.File);
  for (auto& f : shown.Files) f = utils::redact::URL(f);
  return record::Any::of(shown);
}

Status Toml::Source(const core::pipeline::resource::Context&, const Resolver& resolver, core::result::Source& result) {
  auto st = source(resolver, result);
  result.Description = fq::Mask(result.Description);
  if (!st) return fail(fq::Mask(st.error()));
  return {};
}

Status Toml::source(const Resolver& resolver, core::result::Source& result) {
  if (contents_.size() > 1) return fail("source only supports one file");
  bool newer = engine_ == fq::EngineV2 || engine_ == fq::EngineV3;
  if (!newer && (!spec_.Query.empty()) != !spec_.VersionFilter.IsZero()) return fail(ErrSpecVersionFilterRequireMultiple);
  fq::FileContent file = contents_.front();
  if (auto st = file.Read(resolver); !st) return fail(errorf("reading toml file: %w", st.error()));

  std::string value;
  std::string selector = spec_.Key;
  if (engine_ == fq::EngineV1) {
    log::Debugf("Using engine %q", engine_);
    if (!spec_.Query.empty()) {
      selector = spec_.Query;
      auto found = file.MultipleQuery(spec_.Query);
      if (!found) return fail(errorf("running multiple query: %w", found.error()));
      auto v = versionFilter_.Search(*found);
      if (!v) return fail(errorf("filtering result: %w", v.error()));
      value = v->GetVersion();
    } else {
      auto node = query::Select(file.EngineNode, spec_.Key);
      if (!node) {
        if (node.error().message().starts_with("could not find value:"))
          return fail(format("cannot find value for path %q from file %q", spec_.Key, file.FilePath));
        return fail(errorf("running query: %w", node.error()));
      }
      value = query::Print(**node);
    }
  } else if (newer) {
    log::Debugf("Using engine %q", engine_);
    bool v2 = engine_ == fq::EngineV2;
    auto found = v2 ? file.QueryV2(spec_.Key) : file.QueryV3(spec_.Key);
    if (!found) {
      if (found.error().message().find(v2 ? "property not found" : "map key not found") != std::string::npos)
        return fail(format("cannot find value for path %q from file %q", spec_.Key, file.FilePath));
      return fail(errorf("running query %q: %w", spec_.Key, found.error()));
    }
    auto v = versionFilter_.Search(*found);
    if (!v) return fail(errorf("filtering result: %w", v.error()));
    value = v->GetVersion();
  } else {
    return fail(format("engine %q not supported", engine_));
  }
  result.Information = value;
  result.Result = core::result::SUCCESS;
  result.Description = format("value %q, found in file %q, for key %q'", value, file.FilePath, selector);
  return {};
}

Status Toml::Condition(const core::pipeline::resource::Context&, const std::string& source,
                       core::pipeline::scm::ScmHandler*, const Resolver& resolver, bool& pass, std::string& message) {
  auto st = condition(source, resolver, pass, message);
  message = fq::Mask(message);
  if (!st) return fail(fq::Mask(st.error()));
  return {};
}

Status Toml::condition(const std::string& source, const Resolver& resolver, bool& pass, std::string& message) {
  pass = true;
  message.clear();
  for (auto& file : contents_) {
    if (auto st = file.Read(resolver); !st) return fail(errorf("reading toml file: %w", st.error()));
    if (spec_.Value.empty()) spec_.Value = source;
    std::vector<std::string> values;
    if (engine_ == fq::EngineV1) {
      log::Debugf("Using engine %q", engine_);
      if (!spec_.Query.empty()) {
        auto found = file.MultipleQuery(spec_.Query);
        if (!found) return fail(found.error());
        values = *found;
      } else {
        auto found = file.Query(spec_.Key);
        if (!found) return fail(found.error());
        values.push_back(*found);
      }
    } else if (engine_ == fq::EngineV2 || engine_ == fq::EngineV3) {
      log::Debugf("Using engine %q", engine_);
      auto found = engine_ == fq::EngineV2 ? file.QueryV2(spec_.Key) : file.QueryV3(spec_.Key);
      if (!found) return fail(errorf("querying file %q: %w", file.FilePath, found.error()));
      values = *found;
    } else {
      return fail(format("engine %q is not supported", engine_));
    }
    for (const auto& v : values) {
      if (v == spec_.Value) {
        message = format("%s\nkey %q, from file %q, is correctly set to %q", message, spec_.Key, file.FilePath, v);
      } else {
        message = format("%s\nkey %q, from file %q, is incorrectly set to %q and should be %q", message, spec_.Key,
                         file.FilePath, v, spec_.Value);
        pass = false;
      }
    }
  }
  if (message.starts_with("\n")) message.erase(0, 1);
  return {};
}

}  // namespace korvatine::plugins::resources::toml
