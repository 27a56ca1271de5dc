// The hcl resource: construction, paths, reading, source and condition.

#include "pkg/plugins/resources/hcl/hcl.hpp"

#include <charconv>

#include "lib/format/format.hpp"
#include "lib/hcl/hcl.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"

namespace korvatine::plugins::resources::hcl {

namespace hcllib = ::korvatine::hcl;

const record::Fields<Spec>& Spec::fields() {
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
  return core::pipeline::resource::ReportSpecErrors(errs, ErrWrongSpec);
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

Hcl::Hcl(Spec spec) : FileKind(std::move(spec)) {}

Result<std::unique_ptr<Hcl>> Hcl::New(const Value& spec) {
  auto s = core::pipeline::resource::DecodeSpec<Spec>(spec);
  if (!s) return fail(s.error());
  return std::unique_ptr<Hcl>(new Hcl(std::move(*s)));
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

Result<std::string> Hcl::Query(const utils::hclfiles::File& f) const {
  auto expr = hcllib::GetAttribute(f.content, spec_.Path, url::RedactText(f.filePath));
  if (!expr) return fail(expr.error());
  if (!expr->has_value())
    return fail(format("%s cannot find value for path %q from file %q", core::result::FAILURE, spec_.Path,
                       url::RedactText(f.originalFilePath)));
  return hcllib::StringValue(**expr);
}

Status Hcl::Apply(const std::string& key, const std::string& value) {
  utils::hclfiles::File& f = files_.at(key);
  auto edited = hcllib::SetAttribute(f.content, spec_.Path, expressionFor(value), url::RedactText(f.filePath));
  if (!edited) return fail(edited.error());
  f.content = std::move(*edited);
  return {};
}

Result<const utils::hclfiles::File*> Hcl::oneFile(const Resolver& resolver, const char* stage) {
  if (files_.size() > 1) return fail(format("%s HCL %s only supports one file", core::result::FAILURE, stage));
  if (auto st = UpdateAbsoluteFilePath(resolver); !st) return fail(st.error());
  if (auto st = readFiles(); !st) return fail(errorf("reading hcl file: %w", st.error()));
  return &files_.begin()->second;
}

Status Hcl::Source(const Context&, const Resolver& resolver, core::result::Source& result) {
  auto one = oneFile(resolver, "source");
  if (!one) return fail(one.error());
  const utils::hclfiles::File& f = **one;
  auto value = Query(f);
  if (!value) return fail(value.error());
  result.Result = core::result::SUCCESS;
  result.Information = *value;
  result.Description =
      format("value %q, found in file %q, for path %q'", *value, url::RedactText(f.originalFilePath), spec_.Path);
  return {};
}

Status Hcl::Condition(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver, bool& pass,
                      std::string& message) {
  pass = false;
  message.clear();
  auto one = oneFile(resolver, "condition");
  if (!one) return fail(one.error());
  const utils::hclfiles::File& f = **one;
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
