// The toolversions resource: settings, source, condition and target.

#include "pkg/plugins/resources/toolversions/toolversions.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"

namespace korvatine::plugins::resources::toolversions {

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("File", &S::File)
          .doc("file is the .tool-versions file: a path, a file:// path or, for sources and conditions, an http(s) "
               "address")
          .omitEmpty(),
      field("Files", &S::Files).doc("files are several .tool-versions files; exclusive with file").omitEmpty(),
      field("Key", &S::Key).doc("key is the tool name").omitEmpty(),
      field("Value", &S::Value).doc("value is the expected version in place of the source's value").omitEmpty(),
      field("CreateMissingKey", &S::CreateMissingKey)
          .doc("createmissingkey lets a target add the tool as the last line of a file that lacks it")
          .omitEmpty(),
  };
  return f;
}

Status Spec::Validate() const {
  std::vector<Error> errs;
  if (File.empty() && Files.empty()) errs.push_back(ErrSpecFileUndefined);
  if (!File.empty() && !Files.empty()) errs.push_back(ErrSpecFileAndFilesDefined);
  if (Key.empty()) errs.push_back(ErrSpecKeyUndefined);
  return core::pipeline::resource::ReportSpecErrors(errs, ErrWrongSpec);
}

Result<std::unique_ptr<ToolVersions>> ToolVersions::New(const Value& spec) {
  auto s = core::pipeline::resource::DecodeSpec<Spec>(spec);
  if (!s) return fail(s.error());
  if (s->File.starts_with("file://")) s->File.erase(0, 7);
  std::unique_ptr<ToolVersions> t(new ToolVersions(std::move(*s)));
  auto add = [&](const std::string& path) {
    utils::toolversions::FileContent c;
    c.FilePath = path;
    t->contents_.push_back(std::move(c));
  };
  if (!t->spec_.File.empty()) {
    add(t->spec_.File);
  } else {
    for (const auto& f : t->spec_.Files) add(f);
  }
  return t;
}

record::Any ToolVersions::ReportConfig() {
  Spec shown = spec_;
  shown.File = url::RedactText(shown.File);
  for (auto& f : shown.Files) f = url::RedactText(f);
  return record::Any::of(shown);
}

Status ToolVersions::Source(const Context&, const Resolver& resolver, core::result::Source& result) {
  if (contents_.size() > 1) return fail("source only supports one file");
  auto& c = contents_.front();
  if (auto st = c.Read(resolver); !st) return fail(errorf("reading .tool-versions file: %w", st.error()));
  auto v = c.Get(spec_.Key);
  if (!v) return fail(v.error());
  result.Result = core::result::SUCCESS;
  result.Information = *v;
  result.Description =
      format("value %q, found in file %q, for key %q'", *v, url::RedactText(c.FilePath), spec_.Key);
  return {};
}

Status ToolVersions::Condition(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver,
                               bool& pass, std::string& message) {
  pass = false;
  message.clear();
  if (spec_.Value.empty()) spec_.Value = source;
  const std::string& expected = spec_.Value;
  bool all = true;
  std::vector<std::string> lines;
  for (auto& c : contents_) {
    if (auto st = c.Read(resolver); !st) return fail(errorf("reading .tool-versions file: %w", st.error()));
    auto v = c.Get(spec_.Key);
    if (!v) return fail(v.error());
    const std::string shown = url::RedactText(c.FilePath);
    if (*v == expected) {
      lines.push_back(format("key %q, from file %q, is correctly set to %q", spec_.Key, shown, expected));
    } else {
      lines.push_back(
          format("key %q, from file %q, is incorrectly set to %q and should be %q", spec_.Key, shown, *v, expected));
      all = false;
    }
  }
  message = strings::Join(lines, "\n");
  pass = all;
  return {};
}

Status ToolVersions::Target(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver,
                            bool dryRun, core::result::Target& result) {
  if (spec_.Value.empty()) spec_.Value = source;
  const std::string& expected = spec_.Value;
  result.NewInformation = expected;
  std::string description;
  std::vector<utils::toolversions::FileContent*> changed;
  for (auto& c : contents_) {
    const std::string configured = c.OriginalFilePath.empty() ? c.FilePath : c.OriginalFilePath;
    const std::string shown = url::RedactText(configured);
    if (configured.starts_with("https://") || configured.starts_with("http://"))
      return fail(format("URL scheme is not supported for toolversions target: %q", shown));
    // Only a missing file reads as one; a link out of the checkout, a FIFO,
    // a directory or a text that cannot be read say what they are.
    if (auto st = c.ResolvePath(resolver); !st) return st;
    if (auto st = c.Read(resolver); !st) {
      if (st.error().is(fs::ErrNotExist)) return fail(format("file %q does not exist", shown));
      return fail(errorf("reading .tool-versions file: %w", st.error()));
    }
    auto current = c.Get(spec_.Key);
    std::string value = current ? *current : "";
    if (value.empty() && !spec_.CreateMissingKey)
      return fail(format("key %q does not exist. Use createMissingKey if you want to create the key", spec_.Key));
    if (value == expected) {
      description += "\n" + format("key %q, from file %q, is correctly set to %q", spec_.Key, shown, expected);
      continue;
    }
    result.Information = value;
    result.Result = core::result::ATTENTION;
    result.Changed = true;
    description +=
        "\n" + format("key %q, from file %q, is incorrectly set to %q and should be %q", spec_.Key, shown, value, expected);
    if (dryRun) continue;
    if (auto st = c.Put(spec_.Key, expected); !st) return st;
    changed.push_back(&c);
  }
  for (auto* c : changed) {
    if (auto st = c->Write(); !st) return st;
    result.Files.push_back(c->OriginalFilePath);
  }
  if (description.starts_with("\n")) description.erase(0, 1);
  result.Description = description;
  if (!result.Changed) result.Result = core::result::SUCCESS;
  return {};
}

}  // namespace korvatine::plugins::resources::toolversions
