// The hcl resource: construction, paths, reading, source and condition.

#include "pkg/plugins/resources/hcl/hcl.hpp"

#include <charconv>

#include "lib/format/format.hpp"
#include "lib/hcl/hcl.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::hcl {

namespace hcllib = ::korvatine::hcl;
namespace log = ::korvatine::core::log;
using core::pathresolver::Resolver;

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  static const record::Fields<S> f{
      field("File", &S::File)
          .doc("file is the hcl file: a path, a file:// path or, for sources and conditions, an http(s) address")
          .omitEmpty(),
      field("Files", &S::Files).doc("files are several hcl files (targets); exclusive with file").omitEmpty(),
      field("Path", &S::Path)
          .doc("path is the address of the attribute, such as resource.aws_instance.web.ami: the block type, all its "
               "labels, nested blocks, then the attribute name; a backslash keeps a dot inside a label")
          .omitEmpty(),
      field("Value", &S::Value)
          .doc("value is written or expected in place of the source's value")
          .omitEmpty(),
  };
  return f;
}

Status Spec::Validate() const {
  std::vector<Error> errs;
  if (File.empty() && Files.empty()) errs.push_back(ErrSpecFileUndefined);
  if (Path.empty()) errs.push_back(ErrSpecPathUndefined);
  if (!File.empty() && !Files.empty()) errs.push_back(ErrSpecFileAndFilesDefined);
  for (const auto& e : errs) log::Errorf("%s", e.message());
  if (!errs.empty()) return fail(ErrWrongSpec);
  return {};
}

std::string expressionFor(const std::string& value) {
  // A sign-less or negative decimal integer within 64 bits is a number;
  // "+1" is not an HCL expression, so it is written as a string.
  std::string_view digits = value;
  if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
  bool integer = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (integer) {
    long long n = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    integer = ec == std::errc() && p == value.data() + value.size();
  }
  return integer ? value : hcllib::Quote(value);
}

Hcl::Hcl(Spec spec) : spec_(std::move(spec)), contentRetriever_(std::make_unique<core::text::Text>()) {}

Result<std::unique_ptr<Hcl>> Hcl::New(const Value& spec) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  std::unique_ptr<Hcl> h(new Hcl(std::move(*s)));
  if (auto st = h->spec_.Validate(); !st) return fail(st.error());
  auto add = [&](const std::string& p) {
    std::string clean = p.starts_with("file://") ? p.substr(7) : p;
    h->files_.emplace(clean, file{clean, clean, ""});
  };
  if (!h->spec_.File.empty()) add(h->spec_.File);
  for (const auto& f : h->spec_.Files) add(f);
  return h;
}

std::optional<core::result::Changelogs> Hcl::Changelog(const std::string&, const std::string&) { return std::nullopt; }

record::Any Hcl::ReportConfig() {
  Spec shown = spec_;
  shown.File = url::RedactText(shown.File);
  for (auto& f : shown.Files) f = url::RedactText(f);
  return record::Any::of(shown);
}

Status Hcl::UpdateAbsoluteFilePath(const Resolver& resolver) {
  for (auto& [key, f] : files_) {
    auto resolved = resolver.Resolve(f.originalFilePath);
    if (!resolved) return fail(resolved.error());
    if (*resolved != f.filePath)
      log::Debugf("Relative path detected: changing from %q to %q", url::RedactText(f.filePath), url::RedactText(*resolved));
    f.filePath = *resolved;
  }
  return {};
}

Status Hcl::Read() {
  for (auto& [key, f] : files_) {
    if (!contentRetriever_->FileExists(f.filePath))
      return fail(format("%s The specified file %q does not exist", core::result::FAILURE, url::RedactText(f.filePath)));
    auto content = contentRetriever_->ReadAll(f.filePath);
    if (!content) return fail(content.error());
    f.content = *content;
  }
  return {};
}

Result<std::string> Hcl::Query(const file& f) const {
  auto expr = hcllib::GetAttribute(f.content, spec_.Path, url::RedactText(f.filePath));
  if (!expr) return fail(expr.error());
  if (!expr->has_value())
    return fail(format("%s cannot find value for path %q from file %q", core::result::FAILURE, spec_.Path,
                       url::RedactText(f.originalFilePath)));
  return hcllib::StringValue(**expr);
}

Status Hcl::Apply(const std::string& key, const std::string& value) {
  file& f = files_.at(key);
  auto edited = hcllib::SetAttribute(f.content, spec_.Path, expressionFor(value), url::RedactText(f.filePath));
  if (!edited) return fail(edited.error());
  f.content = std::move(*edited);
  return {};
}

Status Hcl::Source(const core::pipeline::resource::Context&, const Resolver& resolver, core::result::Source& result) {
  if (files_.size() > 1) return fail(format("%s HCL source only supports one file", core::result::FAILURE));
  if (auto st = UpdateAbsoluteFilePath(resolver); !st) return st;
  if (auto st = Read(); !st) return fail(errorf("reading hcl file: %w", st.error()));
  const file& f = files_.begin()->second;
  auto value = Query(f);
  if (!value) return fail(value.error());
  result.Result = core::result::SUCCESS;
  result.Information = *value;
  result.Description =
      format("value %q, found in file %q, for path %q'", *value, url::RedactText(f.originalFilePath), spec_.Path);
  return {};
}

Status Hcl::Condition(const core::pipeline::resource::Context&, const std::string& source,
                      core::pipeline::scm::ScmHandler*, const Resolver& resolver, bool& pass, std::string& message) {
  pass = false;
  message.clear();
  if (files_.size() > 1) return fail(format("%s HCL condition only supports one file", core::result::FAILURE));
  if (auto st = UpdateAbsoluteFilePath(resolver); !st) return st;
  if (auto st = Read(); !st) return fail(errorf("reading hcl file: %w", st.error()));
  const file& f = files_.begin()->second;
  auto value = Query(f);
  if (!value) return fail(value.error());
  const std::string expected = spec_.Value.empty() ? source : spec_.Value;
  const std::string shown = url::RedactText(f.originalFilePath);
  if (*value == expected) {
    pass = true;
    message = format("Path %q, from file %q, is correctly set to %q", spec_.Path, shown, expected);
  } else {
    message = format("Path %q, from file %q, is incorrectly set to %q and should be %q", spec_.Path, shown, *value,
                     expected);
  }
  return {};
}

}  // namespace korvatine::plugins::resources::hcl
