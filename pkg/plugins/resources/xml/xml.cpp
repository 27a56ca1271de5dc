// The xml resource: settings, loading, source, condition and target.

#include "pkg/plugins/resources/xml/xml.hpp"

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "lib/xml/document.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"

namespace korvatine::plugins::resources::xml {

namespace xmllib = ::korvatine::xml;

namespace {

// A loaded document and the element the path selects (null when none).
struct Loaded {
  std::string path;  // resolved
  xmllib::Document doc;
  xmllib::DocElement* element = nullptr;
};

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("File", &S::File)
          .doc("file is the xml file: a path, a file:// path or, for sources and conditions, an http(s) address")
          .omitEmpty(),
      field("Path", &S::Path)
          .doc("path is the element path of the element whose text is read or written, such as /project/version")
          .omitEmpty(),
      field("Value", &S::Value).doc("value is written or expected in place of the source's value").omitEmpty(),
  };
  return f;
}

std::vector<Error> Spec::Validate() const {
  std::vector<Error> errs;
  if (File.empty()) errs.push_back(ErrSpecFileUndefined);
  if (Path.empty()) errs.push_back(ErrSpecPathUndefined);
  return errs;
}

XML::XML(Spec spec) : spec_(std::move(spec)), contentRetriever_(std::make_unique<core::text::Text>()) {}

Result<std::unique_ptr<XML>> XML::New(const Value& spec) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  if (s->File.starts_with("file://")) s->File.erase(0, 7);
  std::unique_ptr<XML> x(new XML(std::move(*s)));
  if (auto st = x->Validate(); !st) return fail(st.error());
  return x;
}

Status XML::Validate() const {
  auto errs = spec_.Validate();
  return core::pipeline::resource::ReportSpecErrors(errs, ErrWrongSpec);
}

record::Any XML::ReportConfig() {
  Spec shown = spec_;
  shown.File = url::RedactText(shown.File);
  return record::Any::of(shown);
}

namespace {

// Resolves, reads, parses and queries; `wrap` adds the source's context to
// read and parse errors.
Result<Loaded> load(const Spec& spec, const Resolver& resolver, core::text::TextRetriever& retriever,
                    std::string& content, bool wrap) {
  Loaded l;
  auto resolved = resolver.Resolve(spec.File);
  if (!resolved) return fail(errorf("invalid file path %q: %w", url::RedactText(spec.File), resolved.error()));
  l.path = *resolved;
  if (!retriever.FileExists(l.path)) return fail(format("file %q does not exist", url::RedactText(l.path)));
  auto text = retriever.ReadAll(l.path);
  if (!text) return fail(wrap ? errorf("reading file: %w", text.error()) : text.error());
  content = std::move(*text);
  auto doc = xmllib::Read(content);
  if (!doc) return fail(wrap ? errorf("loading document: %w", doc.error()) : doc.error());
  l.doc = std::move(*doc);
  auto path = xmllib::ElementPath::Compile(spec.Path);
  if (!path) return fail(path.error());
  l.element = path->Find(l.doc);
  return l;
}

}  // namespace

Status XML::Source(const Context&, const Resolver& resolver, core::result::Source& result) {
  auto l = load(spec_, resolver, *contentRetriever_, currentContent_, true);
  if (!l) return fail(l.error());
  const std::string shown = url::RedactText(l->path);
  if (l->element == nullptr) return fail(format("cannot find value for path %q from file %q", spec_.Path, shown));
  std::string value = xmllib::elemText(*l->element);
  result.Result = core::result::SUCCESS;
  result.Information = value;
  result.Description = format("value %q found at path %q in the xml file %q", value, spec_.Path, shown);
  return {};
}

Status XML::Condition(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver, bool& pass,
                      std::string& message) {
  pass = false;
  message.clear();
  auto l = load(spec_, resolver, *contentRetriever_, currentContent_, false);
  if (!l) return fail(l.error());
  const std::string shown = url::RedactText(l->path);
  const std::string expected = spec_.Value.empty() ? source : spec_.Value;
  if (l->element == nullptr) {
    message = format("nothing found in path %q from file %q", spec_.Path, shown);
    return {};
  }
  std::string text = xmllib::elemText(*l->element);
  if (text == strings::TrimSpace(expected)) {
    pass = true;
    message = format("Path %q, from file %q, is correctly set to %s", spec_.Path, shown, expected);
  } else {
    message = format("Path %q, from file %q, is incorrectly set to %q and should be %q", spec_.Path, shown, text, expected);
  }
  return {};
}

Status XML::Target(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver, bool dryRun,
                   core::result::Target& result) {
  if (spec_.File.starts_with("https://") || spec_.File.starts_with("http://"))
    return fail(format("URL scheme is not supported for XML target: %q", url::RedactText(spec_.File)));
  const std::string value = spec_.Value.empty() ? source : spec_.Value;
  result.NewInformation = value;
  auto l = load(spec_, resolver, *contentRetriever_, currentContent_, false);
  if (!l) return fail(l.error());
  const std::string shown = url::RedactText(l->path);
  if (l->element == nullptr) return fail(format("nothing found at path %q from file %q", spec_.Path, shown));
  std::string old = xmllib::elemText(*l->element);
  result.Information = old;
  if (old == strings::TrimSpace(value)) {
    result.Result = core::result::SUCCESS;
    result.Description = format("path %q already set to %q in file %q", spec_.Path, value, shown);
    return {};
  }
  result.Result = core::result::ATTENTION;
  result.Changed = true;
  result.Description = format("path %q updated from %q to %q in file %q", spec_.Path, old, value, shown);
  result.Files.push_back(spec_.File);
  if (dryRun) return {};
  xmllib::setElemText(*l->element, value);
  return contentRetriever_->WriteToFile(xmllib::Write(l->doc), l->path);
}

}  // namespace korvatine::plugins::resources::xml
