// The csv resource: the file adapter, construction, source and condition.

#include "pkg/plugins/resources/csv/csv.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/redact/redact.hpp"

namespace korvatine::plugins::resources::csv {

namespace fq = ::korvatine::plugins::utils::filequery;

// Loads the file into the document that queries and Write work on. The path is resolved first
// because the existence check, the read and a later Write all use FilePath. A ContentRetriever
// that is already set is kept.
Status csvContent::Read(const Resolver& resolver) {
  if (auto st = ResolvePath(resolver); !st) return st;
  if (!ContentRetriever) ContentRetriever = std::make_shared<core::text::Text>();
  if (!ContentRetriever->FileExists(FilePath)) return fail(format("the CSV file %q does not exist", FilePath));
  auto text = ContentRetriever->ReadAll(FilePath);
  if (!text) return fail(text.error());
  auto doc = query::ParseCSV(*text, comma, comment);
  if (!doc) {
    if (doc.error().is(query::ErrNoCSVRecord)) return fail(doc.error());
    return fail(errorf("could not read csv file: %w", doc.error()));
  }
  SetDocument(*doc);
  return {};
}

// The whole text is rendered before the file is touched, so a rendering error leaves the old
// content in place.
Status csvContent::Write() const {
  auto text = Render();
  if (!text) return fail(errorf("could not write headers: %w", text.error()));
  if (auto st = fs::WriteFile(FilePath, *text); !st) return fail(errorf("could not write to file : %w", st.error()));
  return {};
}

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  using Shared = fq::SettingsFields<S>;
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const record::Fields<S> f{
      Shared::Engine(),
      Shared::File("csv"),
      Shared::Files("csv"),
      Shared::Key("key is the selector of the cell, such as .[0].version (sift/v1) or [0].version (sift)"),
      Shared::Value(),
      Shared::Query("cells"),
      Shared::VersionFilter(),
      Shared::Multiple(),
      field("Comma", &S::Comma).doc("comma is the character code of the field separator (59 for \";\"); default \",\"").omitEmpty(),
      field("Comment", &S::Comment)
          .doc("comment is the character code that starts a comment line; default \"#\"")
          .omitEmpty(),
  };
  return f;
}

Status Spec::Validate() const {
  return fq::ReportProblems(problems(ErrSpecFileUndefined, ErrSpecKeyUndefined), ErrWrongSpec);
}

// Wording handed to the shared FileKind code. The read prefix is the same text that condition()
// uses below, so keep the two in step.
CSV::CSV(Spec spec)
    : FileKind(std::move(spec), {"reading csv file: %w",
                                 {false, "", "running multi query: %w", "filtering version: %w"},
                                 "csv value %q, found in file %q, for path %q"}) {}

Result<std::unique_ptr<CSV>> CSV::New(const Value& value) {
  auto spec = record::decodeAs<Spec>(value);
  if (!spec) return fail(spec.error());
  if (spec->File.starts_with("file://")) spec->File = spec->File.substr(7);
  if (auto st = spec->Validate(); !st) return fail(st.error());
  // Runs after Validate, so the checks see the keys as the manifest gave them.
  fq::MigrateMultiple(spec->Multiple, spec->Key, spec->Query,
                      "the setting 'multiple' is now deprecated. you should use the parameter \"query\" which allows "
                      "you to specify an advanced query.");
  // The constructor is private, so std::make_unique cannot call it. The local spec is moved from
  // here on; read c->spec_ instead.
  std::unique_ptr<CSV> c(new CSV(std::move(*spec)));
  const char32_t comma = c->spec_.Comma != 0 ? static_cast<char32_t>(c->spec_.Comma) : U',';
  const char32_t comment = c->spec_.Comment != 0 ? static_cast<char32_t>(c->spec_.Comment) : U'#';
  // The callback refers to the two local characters, so it may be called only while New is
  // running.
  if (auto st = c->setUp([&](const std::string& path) { return csvContent(path, comma, comment); }); !st)
    return fail(st.error());
  return c;
}

record::Any CSV::ReportConfig() {
  Spec shown = OnlyKeys(spec_, &Spec::Engine, &Spec::Key, &Spec::Query, &Spec::Value);
  // Files and File are missing from the list above because they may be addresses with credentials
  // and have to be masked first.
  shown.File = redact::URL(spec_.File);
  for (const auto& f : spec_.Files) shown.Files.push_back(redact::URL(f));
  return record::Any::of(shown);
}

// A wrong value sets pass to false but does not stop the loop, so the message covers all files. A
// read or query error ends the check at once.
Status CSV::condition(const std::string& source, const Resolver& resolver, bool& pass, std::string& message) {
  pass = true;
  message.clear();
  std::vector<std::string> messages;
  for (auto& file : contents_) {
    if (auto st = file.Read(resolver); !st) return fail(errorf("reading csv file: %w", st.error()));
    // The manifest's value wins over the source. The fallback is stored in spec_, so the remaining
    // files are compared with the same text.
    if (spec_.Value.empty()) spec_.Value = source;
    const std::string& path = file.FilePath;
    bool first = true;
    auto values = fq::CurrentValues(file, engine_, spec_.Key, spec_.Query, first);
    if (!values) {
      // Once `first` has come back false, the error names the file. Otherwise an unsupported
      // engine is reported unwrapped, and the prefix depends on whether a query is set.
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
  // Each finding already starts with a line break and the join adds another, which leaves a blank
  // line between two findings.
  for (size_t i = 0; i < messages.size(); ++i) message += (i ? "\n" : "") + messages[i];
  return {};
}

}  // namespace korvatine::plugins::resources::csv
