// The csv resource: the file adapter, construction, source and condition.

#include "pkg/plugins/resources/csv/csv.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/redact/redact.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::csv {

namespace log = ::korvatine::core::log;
namespace fq = ::korvatine::plugins::utils::filequery;
using core::pathresolver::Resolver;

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
  return fq::ReportProblems(fq::SpecProblems(Engine, !File.empty(), !Files.empty(), !Key.empty(), !Query.empty(),
                                             ErrSpecFileUndefined, ErrSpecKeyUndefined, ErrSpecFileAndFilesDefined),
                            ErrWrongSpec);
}

Result<std::unique_ptr<CSV>> CSV::New(const Value& value) {
  auto spec = record::decodeAs<Spec>(value);
  if (!spec) return fail(spec.error());
  if (spec->File.starts_with("file://")) spec->File = spec->File.substr(7);
  if (auto st = spec->Validate(); !st) return fail(st.error());
  fq::MigrateMultiple(spec->Multiple, spec->Key, spec->Query,
                      "the setting 'multiple' is now deprecated. you should use the parameter \"query\" which allows "
                      "you to specify an advanced query.");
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
  shown.File = redact::URL(spec_.File);
  for (const auto& f : spec_.Files) shown.Files.push_back(redact::URL(f));
  shown.Key = spec_.Key;
  shown.Query = spec_.Query;
  shown.Value = spec_.Value;
  return record::Any::of(shown);
}

Status CSV::Source(const core::pipeline::resource::Context&, const Resolver& resolver, core::result::Source& result) {
  return fq::Masked(source(resolver, result), result.Description);
}

Status CSV::source(const Resolver& resolver, core::result::Source& result) {
  if (auto st = fq::CheckSource(contents_.size(), engine_, spec_.Query, spec_.VersionFilter,
                                ErrSpecVersionFilterRequireMultiple);
      !st)
    return st;
  csvContent file = contents_.front();
  if (auto st = file.Read(resolver); !st) return fail(errorf("reading csv file: %w", st.error()));
  auto found = fq::SourceValue(file.content, engine_, spec_.Key, spec_.Query, versionFilter_,
                               {false, "", "running multi query: %w", "filtering version: %w"});
  if (!found) return fail(found.error());
  result.Information = found->first;
  result.Result = core::result::SUCCESS;
  result.Description =
      format("csv value %q, found in file %q, for path %q", found->first, file.content.FilePath, found->second);
  return {};
}

Status CSV::Condition(const core::pipeline::resource::Context&, const std::string& source,
                      core::pipeline::scm::ScmHandler*, const Resolver& resolver, bool& pass, std::string& message) {
  return fq::Masked(condition(source, resolver, pass, message), message);
}

Status CSV::condition(const std::string& source, const Resolver& resolver, bool& pass, std::string& message) {
  pass = true;
  message.clear();
  std::vector<std::string> messages;
  for (auto& file : contents_) {
    if (auto st = file.Read(resolver); !st) return fail(errorf("reading csv file: %w", st.error()));
    if (spec_.Value.empty()) spec_.Value = source;
    const std::string& path = file.content.FilePath;
    bool first = true;
    auto values = fq::CurrentValues(file.content, engine_, spec_.Key, spec_.Query, first);
    if (!values) {
      if (!first) return fail(errorf("querying file %q: %w", path, values.error()));
      if (values.error().is(fq::ErrEngineNotSupported)) return fail(values.error());
      return fail(errorf(spec_.Query.empty() ? "running query: %w" : "running queries: %w", values.error()));
    }
    for (const auto& v : *values) {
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
