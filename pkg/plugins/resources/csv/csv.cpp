// The csv resource: the file adapter, construction, source and condition.

#include "pkg/plugins/resources/csv/csv.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/query/selector.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/redact/redact.hpp"

namespace korvatine::plugins::resources::csv {

namespace log = ::korvatine::core::log;
namespace fq = ::korvatine::plugins::utils::filequery;
using utils::pathresolver::Resolver;

Status csvContent::Read(const Resolver& resolver) {
  if (auto st = content.ResolvePath(resolver); !st) return st;
  if (!content.ContentRetriever) content.ContentRetriever = std::make_shared<core::text::Text>();
  if (!content.ContentRetriever->FileExists(content.FilePath))
    return fail(format("the CSV file %q does not exist", content.FilePath));
  auto text = content.ContentRetriever->ReadAll(content.FilePath);
  if (!text) return fail(text.error());
  auto doc = query::ParseCSV(*text, comma, comment);
  if (!doc) {
    if (doc.error().is(query::ErrNoCSVRecord)) return fail(doc.error());
    return fail(errorf("could not read csv file: %w", doc.error()));
  }
  content.SetDocument(*doc);
  return {};
}

Status csvContent::Write() const {
  auto text = content.Render();
  if (!text) return fail(errorf("could not write headers: %w", text.error()));
  if (auto st = fs::WriteFile(content.FilePath, *text); !st) return fail(errorf("could not write to file : %w", st.error()));
  return {};
}

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  static const record::Fields<S> f{
      field("Engine", &S::Engine)
          .doc("engine is the query engine generation: \"sift\" (or \"sift/v3\"), or the deprecated \"sift/v2\" "
               "and \"sift/v1\" (the default)")
          .omitEmpty(),
      field("File", &S::File).doc("file is the csv file: a path or, for sources and conditions, an http(s) address").omitEmpty(),
      field("Files", &S::Files).doc("files are several csv files; they exclude file").omitEmpty(),
      field("Key", &S::Key)
          .doc("key is the selector of the cell, such as .[0].version (sift/v1) or [0].version (sift)")
          .omitEmpty(),
      field("Value", &S::Value).doc("value is expected or written in place of the source's value").omitEmpty(),
      field("Query", &S::Query).doc("query is a sift/v1 selector that may match many cells").omitEmpty(),
      field("VersionFilter", &S::VersionFilter).doc("versionfilter picks one value out of many matches").omitEmpty(),
      field("Multiple", &S::Multiple).hidden().omitEmpty(),
      field("Comma", &S::Comma).doc("comma is the character code of the field separator (59 for \";\"); default \",\"").omitEmpty(),
      field("Comment", &S::Comment)
          .doc("comment is the character code that starts a comment line; default \"#\"")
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
  for (const auto& p : problems) log::Errorf("%s", p);
  if (!problems.empty()) return fail(ErrWrongSpec);
  return {};
}

Result<std::unique_ptr<CSV>> CSV::New(const Value& value) {
  auto spec = record::decodeAs<Spec>(value);
  if (!spec) return fail(spec.error());
  if (spec->File.starts_with("file://")) spec->File = spec->File.substr(7);
  if (auto st = spec->Validate(); !st) return fail(st.error());
  if (spec->Multiple) {
    log::Warningf(
        "the setting 'multiple' is now deprecated. you should use the parameter \"query\" which allows you to "
        "specify an advanced query.");
    if (!spec->Key.empty() && spec->Query.empty()) {
      log::Infof("Instead of using the parameter key %q combined with multiple, we converted your setting to use the "
                 "parameter query %q",
                 spec->Key, spec->Key);
      spec->Query = spec->Key;
      spec->Key.clear();
      spec->Multiple = false;
    }
  }
  std::unique_ptr<CSV> c(new CSV(std::move(*spec)));
  auto [filter, st] = c->spec_.VersionFilter.Init();
  if (!st) return fail(st.error());
  c->versionFilter_ = filter;
  c->engine_ = fq::ResolveEngine(c->spec_.Engine);
  fq::WarnIfDeprecated(c->engine_);
  auto add = [&](const std::string& path) {
    csvContent content{fq::FileContent("csv", path)};
    content.comma = c->spec_.Comma != 0 ? static_cast<char32_t>(c->spec_.Comma) : U',';
    content.comment = c->spec_.Comment != 0 ? static_cast<char32_t>(c->spec_.Comment) : U'#';
    c->contents_.push_back(std::move(content));
  };
  if (!c->spec_.File.empty()) add(c->spec_.File);
  else
    for (const auto& f : c->spec_.Files) add(f);
  return c;
}

record::Any CSV::ReportConfig() {
  Spec shown;
  shown.Engine = spec_.Engine;
  shown.File = utils::redact::URL(spec_.File);
  for (const auto& f : spec_.Files) shown.Files.push_back(utils::redact::URL(f));
  shown.Key = spec_.Key;
  shown.Query = spec_.Query;
  shown.Value = spec_.Value;
  return record::Any::of(shown);
}

Status CSV::Source(const core::pipeline::resource::Context&, const Resolver& resolver, core::result::Source& result) {
  auto st = source(resolver, result);
  result.Description = fq::Mask(result.Description);
  if (!st) return fail(fq::Mask(st.error()));
  return {};
}

Status CSV::source(const Resolver& resolver, core::result::Source& result) {
  if (contents_.size() > 1) return fail("source only supports one file");
  bool newer = engine_ == fq::EngineV2 || engine_ == fq::EngineV3;
  if (!newer && (!spec_.Query.empty()) != !spec_.VersionFilter.IsZero()) return fail(ErrSpecVersionFilterRequireMultiple);
  csvContent file = contents_.front();
  if (auto st = file.Read(resolver); !st) return fail(errorf("reading csv file: %w", st.error()));
  const std::string& path = file.content.FilePath;

  std::string value;
  std::string selector = spec_.Key;
  if (engine_ == fq::EngineV1) {
    log::Debugf("Using engine %q", engine_);
    if (!spec_.Query.empty()) {
      selector = spec_.Query;
      auto found = file.content.MultipleQuery(spec_.Query);
      if (!found) return fail(errorf("running multi query: %w", found.error()));
      auto v = versionFilter_.Search(*found);
      if (!v) return fail(errorf("filtering version: %w", v.error()));
      value = v->GetVersion();
    } else {
      auto node = query::Select(file.content.EngineNode, spec_.Key);
      if (!node) {
        if (node.error().message().starts_with("could not find value:"))
          return fail(format("cannot find value for path %q from file %q", spec_.Key, path));
        return fail(node.error());
      }
      value = query::Print(**node);
    }
  } else if (newer) {
    log::Debugf("Using engine %q", engine_);
    bool v2 = engine_ == fq::EngineV2;
    auto found = v2 ? file.content.QueryV2(spec_.Key) : file.content.QueryV3(spec_.Key);
    if (!found) {
      if (found.error().message().find(v2 ? "property not found" : "map key not found") != std::string::npos)
        return fail(format("cannot find value for path %q from file %q", spec_.Key, path));
      return fail(errorf("running query %q: %w", spec_.Key, found.error()));
    }
    auto v = versionFilter_.Search(*found);
    if (!v) return fail(errorf("filtering version: %w", v.error()));
    value = v->GetVersion();
  } else {
    return fail(format("engine %q not supported", engine_));
  }
  result.Information = value;
  result.Result = core::result::SUCCESS;
  result.Description = format("csv value %q, found in file %q, for path %q", value, path, selector);
  return {};
}

Status CSV::Condition(const core::pipeline::resource::Context&, const std::string& source,
                      core::pipeline::scm::ScmHandler*, const Resolver& resolver, bool& pass, std::string& message) {
  auto st = condition(source, resolver, pass, message);
  message = fq::Mask(message);
  if (!st) return fail(fq::Mask(st.error()));
  return {};
}

Status CSV::condition(const std::string& source, const Resolver& resolver, bool& pass, std::string& message) {
  pass = true;
  message.clear();
  std::vector<std::string> messages;
  for (auto& file : contents_) {
    if (auto st = file.Read(resolver); !st) return fail(errorf("reading csv file: %w", st.error()));
    if (spec_.Value.empty()) spec_.Value = source;
    const std::string& path = file.content.FilePath;
    std::vector<std::string> values;
    if (engine_ == fq::EngineV1) {
      log::Debugf("Using engine %q", engine_);
      if (!spec_.Query.empty()) {
        auto found = file.content.MultipleQuery(spec_.Query);
        if (!found) return fail(errorf("running queries: %w", found.error()));
        values = *found;
      } else {
        auto found = file.content.Query(spec_.Key);
        if (!found) return fail(errorf("running query: %w", found.error()));
        values.push_back(*found);
      }
    } else if (engine_ == fq::EngineV2 || engine_ == fq::EngineV3) {
      log::Debugf("Using engine %q", engine_);
      auto found = engine_ == fq::EngineV2 ? file.content.QueryV2(spec_.Key) : file.content.QueryV3(spec_.Key);
      if (!found) return fail(errorf("querying file %q: %w", path, found.error()));
      values = *found;
    } else {
      return fail(format("engine %q is not supported", engine_));
    }
    for (const auto& v : values) {
      if (v == spec_.Value) {
        messages.push_back(format("\nkey %q, from file %q, is correctly set to %q", spec_.Key, path, v));
      } else {
        messages.push_back(
            format("\nkey %q, from file %q, is incorrectly set to %q and should be %q", spec_.Key, path, v, spec_.Value));
        pass = false;
      }
    }
  }
  for (size_t i = 0; i < messages.size(); ++i) message += (i ? "\n" : "") + messages[i];
  return {};
}

}  // namespace korvatine::plugins::resources::csv
